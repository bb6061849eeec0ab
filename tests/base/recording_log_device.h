// Test helper: a log device that keeps a copy of every message handed to it, and
// registers itself for its lifetime.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/log_device.h"
#include "base/log_message.h"

namespace pagora {

struct RecordedMessage {
  std::uint32_t id = 0;
  EventType type = EventType::kError;
  std::uint16_t category = 0;
  std::vector<std::string> arguments;
  // The text table entry of the message file while the message was written.
  bool had_text = false;
  std::string text;
};

class RecordingLogDevice final : public LogDevice {
 public:
  explicit RecordingLogDevice(std::vector<std::string>* order = nullptr, std::string name = {})
      : order_(order), name_(std::move(name)) {
    Register(this);
  }
  ~RecordingLogDevice() override { Unregister(this); }

  void Write(const LogMessage& message) override {
    RecordedMessage r;
    r.id = message.message_id();
    r.type = message.event_type();
    r.category = message.category();
    r.arguments.assign(message.arguments().begin(), message.arguments().end());
    if (const std::string* text = MessageText(message.message_id())) {
      r.had_text = true;
      r.text = *text;
    }
    messages.push_back(std::move(r));
    if (order_ != nullptr) order_->push_back(name_);
    if (on_write) on_write(message);
  }

  std::vector<RecordedMessage> messages;
  std::function<void(const LogMessage&)> on_write;

 private:
  std::vector<std::string>* order_;
  std::string name_;
};

}  // namespace pagora
