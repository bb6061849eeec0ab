#include "access/configuration_tree.h"

#include <filesystem>
#include <iterator>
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

bool IsBlank(std::string_view name) {
  return name.find_first_not_of(" \t\r\n\v\f") == std::string_view::npos;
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
  std::optional<ConfigCommand> command = ConfigCommand::Parse(text);
  if (!command) return std::string(text);
  if (command->code != ConfigCommandCode::kSet) return command->Text();
  const Found found = items_.Find(command->path);
  if (found.entry != ConfigurationItems::kNoEntry && !items_.Entry(found.entry).IsHidden()) {
    return command->Text();
  }
  // A hidden item, or a name that finds none (a misspelt "Password"): the value is not
  // shown, nor what follows the first word of an unknown last element without "=".
  if (!command->has_value && found.entry == ConfigurationItems::kNoEntry) {
    std::string& last = command->path.back();
    const std::size_t blank = last.find(' ');
    if (blank != std::string::npos) last.erase(blank);
  }
  return command->Text(kHiddenValue);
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
  // "SET Users.X.Password" alone would empty the password by a slip of the keyboard.
  if (entry.IsHidden() && !command.has_value) return std::string(kValueMissing);
  // A first SET makes an unknown user or RAP service; it needs a name.
  if (found.IsInstancePath() && IsBlank(command.path[found.instance_in_path])) {
    return std::string(kEmptyName);
  }
  const std::string user_name = user != nullptr ? user->name : std::string();
  std::string not_stored;
  std::string reply = SetAndStore(found, command.path, command.value, not_stored);
  if (user != nullptr && reply == kComplete) LogExecuted(command, user_name, entry.IsHidden());
  return not_stored.empty() ? reply : not_stored;
}

std::string ConfigurationTree::SetAndStore(const Found& found, Path path, std::string_view value,
                                           std::string& not_stored) {
  std::string reply = HandlerSet(items_.Entry(found.entry), path, value);
  if (reply == kComplete && store_) {
    std::string problem = Store(found, path);
    if (not_stored.empty()) not_stored = std::move(problem);
  }
  return reply;
}

std::string ConfigurationTree::Add(const ConfigCommand& command, const UserRecord* user) {
  if (user != nullptr && !user->MayWriteConfiguration()) return std::string(kWriteDenied);
  const Found found = items_.Find(command.path);
  if (found.entry == ConfigurationItems::kNoEntry) return std::string(kUnknownItem);
  const ItemEntry& entry = items_.Entry(found.entry);
  if (entry.IsReadOnly()) return std::string(kReadOnly);
  const bool adds = entry.item == static_cast<std::uint32_t>(InstanceKind::kDefaultPageTiming) ||
                    entry.item == static_cast<std::uint32_t>(InstanceKind::kUser) ||
                    entry.item == static_cast<std::uint32_t>(InstanceKind::kRapService);
  if (adds && IsBlank(command.path.back())) return std::string(kEmptyName);
  const std::string user_name = user != nullptr ? user->name : std::string();
  std::string reply;
  std::string not_stored;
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
      std::string child_reply =
          SetAndStore(child_found, child_path, *child_entry.default_value, not_stored);
      if (child_reply != kComplete) return child_reply;
    }
  }
  if (user != nullptr) LogExecuted(command, user_name);
  return reply == kComplete && !not_stored.empty() ? not_stored : reply;
}

std::string ConfigurationTree::Remove(const ConfigCommand& command, const UserRecord* user) {
  if (user != nullptr && !user->MayWriteConfiguration()) return std::string(kWriteDenied);
  const Found found = items_.Find(command.path);
  if (found.entry == ConfigurationItems::kNoEntry) return std::string(kUnknownItem);
  const ItemEntry& entry = items_.Entry(found.entry);
  if (entry.IsReadOnly()) return std::string(kReadOnly);
  // Copied first: a user may remove itself, and its record goes with it.
  const std::string user_name = user != nullptr ? user->name : std::string();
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
  // Only what the handler removed leaves the file; the section is named as a SET of the
  // instance's items names it, whatever levels the path gave or left out.
  std::string not_stored;
  if (reply == kComplete && store_) {
    std::string section = items_.SectionOf(found, command.path);
    if (!section.empty()) section += '.';
    section += command.path.back();
    not_stored = DeleteSection(section);
  }
  if (user != nullptr) LogExecuted(command, user_name);
  return not_stored.empty() ? reply : not_stored;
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

void ConfigurationTree::LogExecuted(const ConfigCommand& command, const std::string& user_name,
                                    bool hidden_value) const {
  LogMessage message(msg::kConfigCommandExecuted);
  message.AddArgument(hidden_value ? command.Text(kHiddenValue) : command.Text());
  message.AddArgument(user_name);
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
    case InstanceKind::kSubtitleLink: {
      const ConfigurationSubtitles* s = components_.subtitles;
      return s != nullptr && position < s->SubtitleLinkCount() ? s->SubtitleLink(position).name
                                                              : "";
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
    LogMessage(msg::kConfigReadFailed).AddArgument(file_name_).AddArgument(error.Described());
    return;
  }
  store_ = false;
  loading_ = true;
  // Every key under every header in file order (a repeated header's keys too). The RAP
  // services come last: their lines may lie in page lines that a later section narrows.
  std::vector<std::string> commands;
  std::vector<std::string> rap_commands;
  const IniEntry* section = nullptr;
  for (const IniEntry& entry : ini.entries()) {
    if (entry.kind == IniEntryKind::kSection) {
      section = &entry;
      continue;
    }
    if (entry.kind != IniEntryKind::kKey || section == nullptr) continue;
    std::string text = "SET " + section->name + "." + entry.name + "=" + entry.value;
    const std::optional<ConfigCommand> command = ConfigCommand::Parse(text);
    const Found found = command ? items_.Find(command->path) : Found{};
    const bool rap = found.IsInstancePath() &&
                     items_.Entry(found.chain[*found.instance_in_chain]).item ==
                         static_cast<std::uint32_t>(InstanceKind::kRapService);
    (rap ? rap_commands : commands).push_back(std::move(text));
  }
  commands.insert(commands.end(), std::make_move_iterator(rap_commands.begin()),
                  std::make_move_iterator(rap_commands.end()));
  for (const std::string& text : commands) {
    const std::string reply = RunCommand(text, nullptr);
    // A key that lands on a group is no stored item value but a section of its own that
    // shares a group's name (a subtitle link's section [Subtitles]): passed over, as are
    // unknown items.
    if (reply != kComplete && reply != kUnknownItem && reply != kUnknownGroup &&
        reply != kSetOnGroup) {
      LogMessage(msg::kConfigureFailed).AddArgument(MaskedCommandText(text)).AddArgument(reply);
    }
  }
  store_ = true;
  loading_ = false;
}

std::string ConfigurationTree::Store(const Found& found, Path path) {
  return Write({false, items_.SectionOf(found, path), path.back(), StoredValue(found, path)});
}

std::string ConfigurationTree::DeleteSection(const std::string& section) {
  return Write({true, section, {}, {}});
}

std::string ConfigurationTree::Write(StoreEdit edit) {
  if (file_name_.empty()) return {};  // no file to keep the values in
  if (!edit.remove) {
    // A name or value that would not read back as itself (a line end, blanks at the
    // ends of the value, a "]" in the section name) is not written, now or later.
    IniFile probe;
    if (!ReadsBackAsItself(edit.value) || !probe.SetOverriding(edit.section, edit.key, edit.value)) {
      IniError error;
      error.Set(IniError::kSyntax);
      LogMessage(msg::kConfigWriteFailed).AddArgument(file_name_).AddArgument(error.Described());
      return std::string(kNotStorable);
    }
  }
  // A waiting edit that this one makes moot goes: the file gets each key once.
  std::erase_if(pending_, [&](const StoreEdit& old) {
    if (!EqualsIgnoringCase(old.section, edit.section)) return false;
    return edit.remove || (!old.remove && EqualsIgnoringCase(old.key, edit.key));
  });
  pending_.push_back(std::move(edit));
  IniError error;
  if (WritePending(error)) return {};
  return std::string(kNotStored) + error.Described() + std::string(kStoredLater);
}

bool ConfigurationTree::WritePending(IniError& error) {
  last_attempt_ = Clock::Now().TickCount();
  IniFile ini;
  bool written = ini.Load(file_name_, error);
  if (written) {
    for (const StoreEdit& edit : pending_) {
      if (edit.remove) {
        ini.DeleteSectionEverywhere(edit.section);
      } else {
        ini.SetOverriding(edit.section, edit.key, edit.value);
      }
    }
    const auto mode = ModeOf(file_name_);
    written = saver_ ? saver_(ini, file_name_, error) : ini.Save(file_name_, error);
    if (written) KeepOwnerOnly(file_name_, mode);
  }
  if (!written) {
    // Once per reason: a retry that fails the same way says nothing new.
    const std::string reason = error.Described();
    if (reason != reported_failure_) {
      LogMessage(msg::kConfigWriteFailed).AddArgument(file_name_).AddArgument(reason);
      reported_failure_ = reason;
    }
    return false;
  }
  pending_.clear();
  if (!reported_failure_.empty()) {
    LogMessage(msg::kConfigStoredAgain).AddArgument(file_name_);
    reported_failure_.clear();
  }
  return true;
}

void ConfigurationTree::TimeSlice() {
  if (pending_.empty()) return;
  if (TickDiff(Clock::Now().TickCount(), last_attempt_) < kStoreRetryMs) return;
  IniError error;
  WritePending(error);
}

bool ConfigurationTree::StorePending() {
  if (pending_.empty()) return true;
  IniError error;
  return WritePending(error);
}

}  // namespace pagora
