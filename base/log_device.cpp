#include "base/log_device.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <sstream>
#include <vector>

#include "base/ini_file.h"
#include "base/log_message.h"
#include "messages/message_placeholders.h"

namespace pagora {
namespace {

struct Registry {
  std::mutex mutex;
  std::vector<LogDevice*> devices;
  std::map<std::uint32_t, std::string> message_texts;
  std::map<std::uint16_t, std::string> category_names;
  std::string message_file = "LOGMSG.DAT";
};

// Never destroyed, so that a message emitted while static objects are torn down still
// finds a valid (possibly empty) registry.
Registry& TheRegistry() {
  static Registry* registry = new Registry;
  return *registry;
}

// Set while this thread hands a message to the devices: a device that emits from
// inside Write would otherwise deadlock on the registry lock.
thread_local bool t_emitting = false;

// The key as the standard stream extraction reads a hexadecimal number; keys that
// do not read as one are skipped.
template <typename T>
bool ReadHexKey(const std::string& key, T& out) {
  std::istringstream in(key);
  unsigned long value = 0;
  in >> std::hex >> value;
  if (in.fail() || value > static_cast<unsigned long>(static_cast<T>(~T{0}))) return false;
  out = static_cast<T>(value);
  return true;
}

void LoadMessageFile(Registry& r) {
  r.message_texts.clear();
  r.category_names.clear();
  IniFile file;
  IniError error;
  if (!file.Load(r.message_file, error)) return;
  IniFile::KeyCursor categories(file);
  for (bool more = categories.First("Categories"); more; more = categories.Next()) {
    std::uint16_t category = 0;
    if (ReadHexKey(categories.Name(), category)) {
      r.category_names.emplace(category, categories.Value());
    }
  }
  IniFile::KeyCursor messages(file);
  for (bool more = messages.First("Messages"); more; more = messages.Next()) {
    std::uint32_t id = 0;
    if (ReadHexKey(messages.Name(), id)) r.message_texts.emplace(id, messages.Value());
  }
}

}  // namespace

LogDevice::~LogDevice() {
  Unregister(this);
}

void LogDevice::Register(LogDevice* device) {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  if (std::find(r.devices.begin(), r.devices.end(), device) != r.devices.end()) return;
  if (r.devices.empty()) LoadMessageFile(r);
  r.devices.push_back(device);
}

void LogDevice::Unregister(LogDevice* device) {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  const auto it = std::find(r.devices.begin(), r.devices.end(), device);
  if (it == r.devices.end()) return;
  r.devices.erase(it);
  if (r.devices.empty()) {
    r.devices.shrink_to_fit();
    r.message_texts.clear();
    r.category_names.clear();
  }
}

std::size_t LogDevice::RegisteredCount() {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  return r.devices.size();
}

void LogDevice::SetMessageFile(std::string path) {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  r.message_file = std::move(path);
}

void LogDevice::Emit(const LogMessage& message) {
  if (t_emitting) return;
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  t_emitting = true;
  for (LogDevice* device : r.devices) device->Write(message);
  t_emitting = false;
}

const std::string* LogDevice::MessageText(std::uint32_t message_id) {
  const Registry& r = TheRegistry();
  const auto it = r.message_texts.find(message_id);
  return it == r.message_texts.end() ? nullptr : &it->second;
}

const std::string* LogDevice::CategoryText(std::uint16_t category) {
  const Registry& r = TheRegistry();
  const auto it = r.category_names.find(category);
  return it == r.category_names.end() ? nullptr : &it->second;
}

std::string ExpandPlaceholders(std::string_view text, std::span<const std::string> arguments) {
  if (arguments.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size() + 32);
  WalkPlaceholders(
      text, [&out](char c) { out += c; },
      [&out, arguments](int n) {
        if (static_cast<std::size_t>(n) <= arguments.size()) {
          out += arguments[static_cast<std::size_t>(n) - 1];
        }
      });
  return out;
}

}  // namespace pagora
