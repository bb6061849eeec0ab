// What a configuration group answers to a get, set, add or remove: how it ended and the
// text the command's reply carries. The configuration tree decides from the status alone
// whether a change is stored and logged; the text goes to the client as it is. Plain
// values; any thread.
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace pagora {

enum class ConfigurationStatus {
  kValue,      // a value read
  kComplete,   // the change is in force ("Complete"); the tree stores it
  kNotStored,  // the change is in force but not in pagorad.ini (the tree's reply)
  kRefused,    // nothing changed, or nothing could be read; the text says why
  kNotAnItem,  // the path names no value: an unknown item or group, or a group
};

struct ConfigurationReply {
  // Fixed replies that groups and the tree share.
  static constexpr std::string_view kCompleteText = "Complete";
  static constexpr std::string_view kUnknownItemText = "Unknown item";
  static constexpr std::string_view kUnknownGroupText = "Unknown group";
  static constexpr std::string_view kReadOnlyText = "Item is read-only";
  static constexpr std::string_view kInternalErrorText = "Internal error";

  static ConfigurationReply Value(std::string text) {
    return {ConfigurationStatus::kValue, std::move(text)};
  }
  static ConfigurationReply Complete() {
    return {ConfigurationStatus::kComplete, std::string(kCompleteText)};
  }
  static ConfigurationReply Refused(std::string text) {
    return {ConfigurationStatus::kRefused, std::move(text)};
  }
  static ConfigurationReply NotAnItem(std::string_view text) {
    return {ConfigurationStatus::kNotAnItem, std::string(text)};
  }
  static ConfigurationReply UnknownItem() { return NotAnItem(kUnknownItemText); }
  static ConfigurationReply UnknownGroup() { return NotAnItem(kUnknownGroupText); }
  static ConfigurationReply ReadOnly() { return Refused(std::string(kReadOnlyText)); }
  static ConfigurationReply InternalError() { return Refused(std::string(kInternalErrorText)); }

  bool IsComplete() const { return status == ConfigurationStatus::kComplete; }

  ConfigurationStatus status = ConfigurationStatus::kRefused;
  std::string text;
};

}  // namespace pagora
