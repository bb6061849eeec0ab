// Test helper: a log device that records the id and arguments of every message, for
// tests where the generator thread emits too. Registers itself for its lifetime; every
// reading takes the same lock as the writes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/log_device.h"
#include "base/log_message.h"

namespace pagora::testing {

class CapturedMessages final : public LogDevice {
 public:
  CapturedMessages() { Register(this); }
  ~CapturedMessages() override { Unregister(this); }

  void Write(const LogMessage& message) override {
    std::lock_guard lock(mutex_);
    messages_.emplace_back(
        message.message_id(),
        std::vector<std::string>(message.arguments().begin(), message.arguments().end()));
  }

  int Count(std::uint32_t id) const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(std::count_if(messages_.begin(), messages_.end(),
                                          [id](const auto& m) { return m.first == id; }));
  }
  // The arguments of every message with the id, in order.
  std::vector<std::vector<std::string>> ArgumentsOf(std::uint32_t id) const {
    std::lock_guard lock(mutex_);
    std::vector<std::vector<std::string>> found;
    for (const auto& [message_id, arguments] : messages_) {
      if (message_id == id) found.push_back(arguments);
    }
    return found;
  }
  // The first argument of the first message with the id ("" without arguments,
  // "<none>" when there is no such message).
  std::string ArgumentOf(std::uint32_t id) const {
    std::lock_guard lock(mutex_);
    for (const auto& [message_id, arguments] : messages_) {
      if (message_id == id) return arguments.empty() ? "" : arguments[0];
    }
    return "<none>";
  }
  // The first argument of every message that has one, in order.
  std::vector<std::string> FirstArguments() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> found;
    for (const auto& m : messages_) {
      if (!m.second.empty()) found.push_back(m.second[0]);
    }
    return found;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::uint32_t, std::vector<std::string>>> messages_;
};

}  // namespace pagora::testing
