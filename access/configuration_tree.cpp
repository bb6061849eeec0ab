#include "access/configuration_tree.h"

#include <filesystem>
#include <system_error>
#include <utility>

#include "access/configuration_values.h"
#include "access/user_database.h"
#include "access/user_record.h"
#include "app/ini_file.h"
#include "app/log_message.h"
#include "messages/message_ids.h"
#include "teletext/enhanced_packet_handler.h"
#include "teletext/enhanced_packet_manager.h"
#include "teletext/ttx_carrousel.h"
#include "teletext/vbi_manager.h"

namespace pagora {
namespace {

// Clears the current user when the command ends, whichever way it ends.
class CurrentUser {
 public:
  CurrentUser(const UserRecord*& slot, const UserRecord* user) : slot_(slot) { slot_ = user; }
  ~CurrentUser() { slot_ = nullptr; }
  CurrentUser(const CurrentUser&) = delete;
  CurrentUser& operator=(const CurrentUser&) = delete;

 private:
  const UserRecord*& slot_;
};

// Backslash, carriage return and line feed written as escapes, so that the description
// stays on its line of a GROUP reply.
std::string EscapedDescription(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else {
      out += c;
    }
  }
  return out;
}

std::string JoinPath(std::span<const std::string> path) {
  std::string out;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (i != 0) out += '.';
    out += path[i];
  }
  return out;
}

// Owner-only unless the operator chose a mode: the modes the usual umasks give a new file
// are taken as nobody's choice.
void KeepOwnerOnly(const std::string& file_name, std::optional<std::filesystem::perms> before) {
  namespace fs = std::filesystem;
  constexpr fs::perms kMask = fs::perms::all;
  constexpr auto kOwnerOnly = fs::perms::owner_read | fs::perms::owner_write;
  const auto m = [](unsigned bits) { return static_cast<fs::perms>(bits); };
  if (before) {
    const fs::perms mode = *before & kMask;
    if (mode != m(0644) && mode != m(0664) && mode != m(0666)) return;
  }
  std::error_code ec;
  fs::permissions(file_name, kOwnerOnly, fs::perm_options::replace, ec);
}

// The file's reader trims white space at the ends of a value and ends a line at a line
// feed or carriage return: such a value would come back changed.
bool ReadsBackAsItself(std::string_view value) {
  if (value.find_first_of("\r\n") != std::string_view::npos) return false;
  if (!value.empty() && (value.front() == ' ' || value.front() == '\t')) return false;
  constexpr std::string_view kWhiteSpace = " \t\v\f";
  return value.empty() || kWhiteSpace.find(value.back()) == std::string_view::npos;
}

std::optional<std::filesystem::perms> ModeOf(const std::string& file_name) {
  std::error_code ec;
  const auto status = std::filesystem::status(file_name, ec);
  if (ec || !std::filesystem::exists(status)) return std::nullopt;
  return status.permissions();
}

}  // namespace

ConfigurationTree::ConfigurationTree(ConfigurationComponents components)
    : components_(std::move(components)), items_(ConfigurationItems::Get()) {}

ConfigurationTree::~ConfigurationTree() = default;

// --- Commands ------------------------------------------------------------------------

std::string ConfigurationTree::RunCommand(std::string_view text, const UserRecord* user) {
  CurrentUser current(current_user_, user);
  const std::optional<ConfigCommand> command = ConfigCommand::Parse(text);
  if (!command) return std::string(kSyntaxError);
  if (user != nullptr && !user->MayReadConfiguration() && !user->MayWriteConfiguration()) {
    return std::string(kAccessDenied);
  }
  const Path path = command->path;
  switch (command->code) {
    case ConfigCommandCode::kGet: {
      const Found found = items_.Find(path);
      if (found.entry == ConfigurationItems::kNoEntry) return std::string(kUnknownItem);
      return Get(found, path);
    }
    case ConfigCommandCode::kSet:
      return Set(*command, user);
    case ConfigCommandCode::kItem:
      return Item(*command);
    case ConfigCommandCode::kAdd:
      return Add(*command, user);
    case ConfigCommandCode::kRemove:
      return Remove(*command, user);
    case ConfigCommandCode::kDescr: {
      const Found found = items_.Find(path);
      if (found.entry == ConfigurationItems::kNoEntry) return {};
      return std::string(items_.Entry(found.entry).description);
    }
    case ConfigCommandCode::kDefault: {
      const Found found = items_.Find(path);
      if (found.entry == ConfigurationItems::kNoEntry) return {};
      return std::string(items_.Entry(found.entry).default_value.value_or(""));
    }
    case ConfigCommandCode::kChoice: {
      const Found found = items_.Find(path);
      if (found.entry == ConfigurationItems::kNoEntry) return {};
      const auto choices = items_.Entry(found.entry).choices;
      if (command->index < 0 || static_cast<std::size_t>(command->index) >= choices.size()) {
        return {};
      }
      return std::string(choices[static_cast<std::size_t>(command->index)]);
    }
    case ConfigCommandCode::kType: {
      const Found found = items_.Find(path);
      if (found.entry == ConfigurationItems::kNoEntry) return std::string(kUnknownType);
      return items_.Entry(found.entry).TypeLetters();
    }
    case ConfigCommandCode::kGroup:
      return Group(*command);
  }
  return std::string(kSyntaxError);
}

std::string ConfigurationTree::MaskedCommandText(std::string_view text) const {
  const std::optional<ConfigCommand> command = ConfigCommand::Parse(text);
  if (!command) return std::string(text);
  if (command->code == ConfigCommandCode::kSet) {
    const Found found = items_.Find(command->path);
    if (found.entry != ConfigurationItems::kNoEntry && items_.Entry(found.entry).IsHidden()) {
      return command->Text(kHiddenValue);
    }
  }
  return command->Text();
}

std::string ConfigurationTree::Get(const Found& found, Path path) {
  const ItemEntry& entry = items_.Entry(found.entry);
  if (entry.IsGroup()) return {};
  if (entry.IsHidden()) return std::string(kHiddenValue);
  return HandlerGet(entry, path);
}

std::string ConfigurationTree::Set(const ConfigCommand& command, const UserRecord* user) {
  if (user != nullptr && !user->MayWriteConfiguration()) return std::string(kWriteDenied);
  const Found found = items_.Find(command.path);
  if (found.entry == ConfigurationItems::kNoEntry) return std::string(kUnknownItem);
  const ItemEntry& entry = items_.Entry(found.entry);
  if (entry.IsReadOnly()) return std::string(kReadOnly);
  if (entry.IsGroup()) return std::string(kSetOnGroup);
  std::string reply = SetAndStore(found, command.path, command.value);
  if (user != nullptr && reply == kComplete) LogExecuted(command, *user, entry.IsHidden());
  return reply;
}

std::string ConfigurationTree::SetAndStore(const Found& found, Path path, std::string_view value) {
  std::string reply = HandlerSet(items_.Entry(found.entry), path, value);
  if (reply == kComplete && store_) Store(found, path);
  return reply;
}

std::string ConfigurationTree::Add(const ConfigCommand& command, const UserRecord* user) {
  if (user != nullptr && !user->MayWriteConfiguration()) return std::string(kWriteDenied);
  const Found found = items_.Find(command.path);
  if (found.entry == ConfigurationItems::kNoEntry) return std::string(kUnknownItem);
  const ItemEntry& entry = items_.Entry(found.entry);
  if (entry.IsReadOnly()) return std::string(kReadOnly);
  std::string reply;
  switch (static_cast<InstanceKind>(entry.item)) {
    case InstanceKind::kDefaultPageTiming:
      reply = PageTimingAdd(command.path);
      break;
    case InstanceKind::kUser:
      if (components_.users == nullptr) return std::string(kUnknownGroup);
      reply = components_.users->Add(command.path);
      break;
    case InstanceKind::kRapService:
      reply = RapAdd(command.path);
      break;
    default:
      return std::string(kUnknownItem);
  }
  if (reply == kComplete) {
    // The new instance takes the defaults of its items, in table order.
    for (std::size_t child : items_.Children(found.entry)) {
      const ItemEntry& child_entry = items_.Entry(child);
      if (!child_entry.default_value) continue;
      std::vector<std::string> child_path = command.path;
      child_path.emplace_back(child_entry.name);
      const Found child_found = items_.Find(child_path);
      if (child_found.entry == ConfigurationItems::kNoEntry) return std::string(kUnknownItem);
      std::string child_reply = SetAndStore(child_found, child_path, *child_entry.default_value);
      if (child_reply != kComplete) return child_reply;
    }
  }
  if (user != nullptr) LogExecuted(command, *user);
  return reply;
}

std::string ConfigurationTree::Remove(const ConfigCommand& command, const UserRecord* user) {
  if (user != nullptr && !user->MayWriteConfiguration()) return std::string(kWriteDenied);
  const Found found = items_.Find(command.path);
  if (found.entry == ConfigurationItems::kNoEntry) return std::string(kUnknownItem);
  const ItemEntry& entry = items_.Entry(found.entry);
  if (entry.IsReadOnly()) return std::string(kReadOnly);
  std::string reply;
  switch (static_cast<InstanceKind>(entry.item)) {
    case InstanceKind::kDefaultPageTiming:
      reply = PageTimingRemove(command.path);
      break;
    case InstanceKind::kUser:
      if (components_.users == nullptr) return std::string(kUnknownGroup);
      reply = components_.users->Remove(command.path);
      break;
    case InstanceKind::kRapService:
      reply = RapRemove(command.path);
      break;
    default:
      return std::string(kUnknownItem);
  }
  if (store_) DeleteSection(JoinPath(command.path));
  if (user != nullptr) LogExecuted(command, *user);
  return reply;
}

std::string ConfigurationTree::Item(const ConfigCommand& command) {
  if (command.path.empty()) return {};
  const Found found = items_.Find(command.path);
  if (found.entry == ConfigurationItems::kNoEntry) return {};
  if (!items_.Entry(found.entry).IsGroup()) return {};
  const auto children = items_.Children(found.entry);
  if (children.empty() || command.index < 0) return {};
  const auto n = static_cast<std::size_t>(command.index);
  if (n < children.size()) {
    const ItemEntry& child = items_.Entry(children[n]);
    if (child.IsInstance()) return InstanceName(child.item, n);
    return std::string(child.name);
  }
  const ItemEntry& last = items_.Entry(children.back());
  if (last.IsInstance()) return InstanceName(last.item, n);
  return {};
}

std::string ConfigurationTree::Group(const ConfigCommand& command) {
  const Found found = items_.Find(command.path);
  if (found.entry == ConfigurationItems::kNoEntry) return {};
  const ItemEntry& entry = items_.Entry(found.entry);
  std::string out = entry.TypeLetters() + "\r\n";
  out += EscapedDescription(entry.description) + "\r\n";
  for (std::size_t i = 0; i < entry.choices.size(); ++i) {
    if (i != 0) out += ',';
    out += entry.choices[i];
  }
  out += "\r\n";
  out += Get(found, command.path) + "\r\n";
  out += std::string(entry.default_value.value_or("")) + "\r\n";
  bool first = true;
  const auto append = [&](std::string_view name) {
    if (!first) out += ',';
    first = false;
    out += name;
  };
  for (std::size_t child : items_.Children(found.entry)) {
    const ItemEntry& child_entry = items_.Entry(child);
    if (!child_entry.IsInstance()) {
      append(child_entry.name);
      continue;
    }
    for (const std::string& name : InstanceNames(child_entry.item)) append(name);
    break;  // the list ends with the instances
  }
  return out;
}

void ConfigurationTree::LogExecuted(const ConfigCommand& command, const UserRecord& user,
                                    bool hidden_value) const {
  LogMessage message(msg::kConfigCommandExecuted);
  message.AddArgument(hidden_value ? command.Text(kHiddenValue) : command.Text());
  message.AddArgument(user.name);
}

std::string ConfigurationTree::InstanceName(std::uint32_t kind, std::size_t position) {
  switch (static_cast<InstanceKind>(kind)) {
    case InstanceKind::kUser:
      return components_.users != nullptr ? components_.users->UserNameAt(position) : "";
    case InstanceKind::kConnection: {
      ConfigurationConnections* c = components_.connections;
      return c != nullptr && position < c->ConnectionCount() ? c->ConnectionName(position) : "";
    }
    case InstanceKind::kDefaultPageTiming: {
      const auto& timings = components_.carousel.DefaultPageTimings();
      return position < timings.size() ? config_value::HexText(timings[position].page_number) : "";
    }
    case InstanceKind::kRapService: {
      std::lock_guard lock(components_.vbi.Mutex());
      const EnhancedPacketHandler* handler = components_.vbi.EnhancedPackets().Handler(position);
      return handler != nullptr ? handler->Name() : "";
    }
    case InstanceKind::kSubpageCount: {
      std::size_t n = 0;
      for (std::uint32_t page = TTXCarrousel::kFirstPage; page <= 0x8FE; ++page) {
        if (components_.carousel.SubpageCount(page) == 0) continue;
        if (n++ == position) return config_value::HexText(page);
      }
      return {};
    }
  }
  return {};
}

std::vector<std::string> ConfigurationTree::InstanceNames(std::uint32_t kind) {
  std::vector<std::string> names;
  if (static_cast<InstanceKind>(kind) == InstanceKind::kSubpageCount) {
    for (std::uint32_t page = TTXCarrousel::kFirstPage; page <= 0x8FE; ++page) {
      if (components_.carousel.SubpageCount(page) != 0) {
        names.push_back(config_value::HexText(page));
      }
    }
    return names;
  }
  for (std::size_t i = 0;; ++i) {
    std::string name = InstanceName(kind, i);
    if (name.empty()) break;
    names.push_back(std::move(name));
  }
  return names;
}

// --- Persistence ---------------------------------------------------------------------

void ConfigurationTree::LoadStoredValues(std::string file_name) {
  file_name_ = std::move(file_name);
  IniFile ini;
  IniError error;
  if (!ini.Load(file_name_, error)) {
    LogMessage(msg::kConfigReadFailed).AddArgument(file_name_).AddArgument(error.ToString());
    return;
  }
  store_ = false;
  loading_ = true;
  // Every key under every header in file order (a repeated header's keys too).
  const IniEntry* section = nullptr;
  for (const IniEntry& entry : ini.entries()) {
    if (entry.kind == IniEntryKind::kSection) {
      section = &entry;
      continue;
    }
    if (entry.kind != IniEntryKind::kKey || section == nullptr) continue;
    const std::string text = "SET " + section->name + "." + entry.name + "=" + entry.value;
    const std::string reply = RunCommand(text, nullptr);
    if (reply != kComplete && reply != kUnknownItem && reply != kUnknownGroup) {
      LogMessage(msg::kConfigureFailed).AddArgument(MaskedCommandText(text)).AddArgument(reply);
    }
  }
  store_ = true;
  loading_ = false;
}

void ConfigurationTree::Store(const Found& found, Path path) {
  if (file_name_.empty()) return;  // no file to keep the values in
  const std::string value = StoredValue(found, path);
  const std::string section = items_.SectionOf(found, path);
  IniFile ini;
  IniError error;
  if (!ini.Load(file_name_, error)) {
    LogMessage(msg::kConfigWriteFailed).AddArgument(file_name_).AddArgument(error.ToString());
    return;
  }
  if (!ReadsBackAsItself(value) || !ini.Set(section, path.back(), value)) {
    // A name or value that would not read back as itself (a line end, blanks at the
    // ends of the value, a "]" in the section name) is not written.
    error.Set(IniError::kSyntax);
    LogMessage(msg::kConfigWriteFailed).AddArgument(file_name_).AddArgument(error.ToString());
    return;
  }
  const auto mode = ModeOf(file_name_);
  if (!ini.Save(file_name_, error)) {
    LogMessage(msg::kConfigWriteFailed).AddArgument(file_name_).AddArgument(error.ToString());
    return;
  }
  KeepOwnerOnly(file_name_, mode);
}

void ConfigurationTree::DeleteSection(const std::string& section) {
  if (file_name_.empty()) return;
  IniFile ini;
  IniError error;
  if (!ini.Load(file_name_, error)) {
    LogMessage(msg::kConfigWriteFailed).AddArgument(file_name_).AddArgument(error.ToString());
    return;
  }
  if (!ini.DeleteSection(section)) return;  // nothing stored for it
  const auto mode = ModeOf(file_name_);
  if (!ini.Save(file_name_, error)) {
    LogMessage(msg::kConfigWriteFailed).AddArgument(file_name_).AddArgument(error.ToString());
    return;
  }
  KeepOwnerOnly(file_name_, mode);
}

}  // namespace pagora
