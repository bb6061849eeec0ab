#include "access/configuration_tree.h"

#include <filesystem>
#include <iterator>
#include <system_error>
#include <utility>

#include "access/user_record.h"
#include "base/ini_file.h"
#include "base/log_message.h"
#include "base/text.h"
#include "messages/message_ids.h"
#include "platform/clock.h"

namespace pagora {
namespace {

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

ConfigurationTree::ConfigurationTree() : items_(ConfigurationItems::Get()) {}

ConfigurationTree::~ConfigurationTree() = default;

void ConfigurationTree::SetGroup(ConfigurationHandler handler, ConfigurationGroup* group) {
  groups_[static_cast<std::uint32_t>(handler)] = {group, nullptr};
}

void ConfigurationTree::SetInstances(ConfigurationHandler handler,
                                     ConfigurationInstances* group) {
  groups_[static_cast<std::uint32_t>(handler)] = {group, group};
}

ConfigurationGroup* ConfigurationTree::GroupOf(std::uint32_t handler) const {
  const auto it = groups_.find(handler);
  return it != groups_.end() ? it->second.group : nullptr;
}

ConfigurationInstances* ConfigurationTree::InstancesOf(std::uint32_t handler) const {
  const auto it = groups_.find(handler);
  return it != groups_.end() ? it->second.instances : nullptr;
}

ConfigurationCaller ConfigurationTree::CallerFor(const UserRecord* user) const {
  ConfigurationCaller caller;
  caller.loading = loading_;
  if (user != nullptr) {
    caller.may_set_default_page_timing = [user](std::uint32_t page) {
      return user->can_set_default_page_timing_for.Contains(page);
    };
  }
  return caller;
}

// --- Commands ------------------------------------------------------------------------

ConfigurationReply ConfigurationTree::Run(std::string_view text, const UserRecord* user) {
  const std::optional<ConfigCommand> command = ConfigCommand::Parse(text);
  if (!command) return ConfigurationReply::Refused(std::string(kSyntaxError));
  if (user != nullptr && !user->MayReadConfiguration() && !user->MayWriteConfiguration()) {
    return ConfigurationReply::Refused(std::string(kAccessDenied));
  }
  const Path path = command->path;
  switch (command->code) {
    case ConfigCommandCode::kGet: {
      const Found found = items_.Find(path);
      if (found.entry == ConfigurationItems::kNoEntry) return ConfigurationReply::UnknownItem();
      return Get(found, path);
    }
    case ConfigCommandCode::kSet:
      return Set(*command, user);
    case ConfigCommandCode::kItem:
      return ConfigurationReply::Value(Item(*command));
    case ConfigCommandCode::kAdd:
      return Add(*command, user);
    case ConfigCommandCode::kRemove:
      return Remove(*command, user);
    case ConfigCommandCode::kDescr: {
      const Found found = items_.Find(path);
      if (found.entry == ConfigurationItems::kNoEntry) return ConfigurationReply::Value({});
      return ConfigurationReply::Value(std::string(items_.Entry(found.entry).description));
    }
    case ConfigCommandCode::kDefault: {
      const Found found = items_.Find(path);
      if (found.entry == ConfigurationItems::kNoEntry) return ConfigurationReply::Value({});
      return ConfigurationReply::Value(
          std::string(items_.Entry(found.entry).default_value.value_or("")));
    }
    case ConfigCommandCode::kChoice: {
      const Found found = items_.Find(path);
      if (found.entry == ConfigurationItems::kNoEntry) return ConfigurationReply::Value({});
      const auto choices = items_.Entry(found.entry).choices;
      if (command->index < 0 || static_cast<std::size_t>(command->index) >= choices.size()) {
        return ConfigurationReply::Value({});
      }
      return ConfigurationReply::Value(
          std::string(choices[static_cast<std::size_t>(command->index)]));
    }
    case ConfigCommandCode::kType: {
      const Found found = items_.Find(path);
      if (found.entry == ConfigurationItems::kNoEntry) {
        return ConfigurationReply::NotAnItem(kUnknownType);
      }
      return ConfigurationReply::Value(items_.Entry(found.entry).TypeLetters());
    }
    case ConfigCommandCode::kGroup:
      return ConfigurationReply::Value(Group(*command));
  }
  return ConfigurationReply::Refused(std::string(kSyntaxError));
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

ConfigurationReply ConfigurationTree::Get(const Found& found, Path path) {
  const ItemEntry& entry = items_.Entry(found.entry);
  if (entry.IsGroup()) return ConfigurationReply::Value({});
  if (entry.IsHidden()) return ConfigurationReply::Value(std::string(kHiddenValue));
  ConfigurationGroup* group = GroupOf(entry.handler);
  if (group == nullptr) return ConfigurationReply::UnknownGroup();
  return group->Get(entry.item, path);
}

ConfigurationReply ConfigurationTree::Set(const ConfigCommand& command, const UserRecord* user) {
  if (user != nullptr && !user->MayWriteConfiguration()) {
    return ConfigurationReply::Refused(std::string(kWriteDenied));
  }
  const Found found = items_.Find(command.path);
  if (found.entry == ConfigurationItems::kNoEntry) return ConfigurationReply::UnknownItem();
  const ItemEntry& entry = items_.Entry(found.entry);
  if (entry.IsReadOnly()) return ConfigurationReply::ReadOnly();
  if (entry.IsGroup()) return ConfigurationReply::NotAnItem(kSetOnGroup);
  // "SET Users.X.Password" alone would empty the password by a slip of the keyboard.
  if (entry.IsHidden() && !command.has_value) {
    return ConfigurationReply::Refused(std::string(kValueMissing));
  }
  // A first SET makes an unknown user or RAP service; it needs a name.
  if (found.IsInstancePath() && IsBlank(command.path[found.instance_in_path])) {
    return ConfigurationReply::Refused(std::string(kEmptyName));
  }
  const std::string user_name = user != nullptr ? user->name : std::string();
  std::string not_stored;
  ConfigurationReply reply =
      SetAndStore(found, command.path, command.value, CallerFor(user), not_stored);
  if (user != nullptr && reply.IsComplete()) LogExecuted(command, user_name, entry.IsHidden());
  if (!not_stored.empty()) return {ConfigurationStatus::kNotStored, std::move(not_stored)};
  return reply;
}

ConfigurationReply ConfigurationTree::SetAndStore(const Found& found, Path path,
                                                  std::string_view value,
                                                  const ConfigurationCaller& caller,
                                                  std::string& not_stored) {
  const ItemEntry& entry = items_.Entry(found.entry);
  ConfigurationGroup* group = GroupOf(entry.handler);
  if (group == nullptr) return ConfigurationReply::UnknownGroup();
  ConfigurationReply reply = group->Set(entry.item, path, value, caller);
  if (reply.IsComplete() && store_) {
    std::string problem = Store(found, path);
    if (not_stored.empty()) not_stored = std::move(problem);
  }
  return reply;
}

ConfigurationReply ConfigurationTree::Add(const ConfigCommand& command, const UserRecord* user) {
  if (user != nullptr && !user->MayWriteConfiguration()) {
    return ConfigurationReply::Refused(std::string(kWriteDenied));
  }
  const Found found = items_.Find(command.path);
  if (found.entry == ConfigurationItems::kNoEntry) return ConfigurationReply::UnknownItem();
  const ItemEntry& entry = items_.Entry(found.entry);
  if (entry.IsReadOnly()) return ConfigurationReply::ReadOnly();
  if (!entry.AddsInstances()) return ConfigurationReply::UnknownItem();
  if (IsBlank(command.path.back())) return ConfigurationReply::Refused(std::string(kEmptyName));
  ConfigurationInstances* instances = InstancesOf(entry.item);
  if (instances == nullptr) return ConfigurationReply::UnknownGroup();
  const std::string user_name = user != nullptr ? user->name : std::string();
  const ConfigurationCaller caller = CallerFor(user);
  std::string not_stored;
  ConfigurationReply reply = instances->Add(command.path, caller);
  if (reply.IsComplete()) {
    // The new instance takes the defaults of its items, in table order.
    for (std::size_t child : items_.Children(found.entry)) {
      const ItemEntry& child_entry = items_.Entry(child);
      if (!child_entry.default_value) continue;
      std::vector<std::string> child_path = command.path;
      child_path.emplace_back(child_entry.name);
      const Found child_found = items_.Find(child_path);
      if (child_found.entry == ConfigurationItems::kNoEntry) {
        return ConfigurationReply::UnknownItem();
      }
      ConfigurationReply child_reply =
          SetAndStore(child_found, child_path, *child_entry.default_value, caller, not_stored);
      if (!child_reply.IsComplete()) return child_reply;
    }
  }
  if (user != nullptr) LogExecuted(command, user_name);
  if (reply.IsComplete() && !not_stored.empty()) {
    return {ConfigurationStatus::kNotStored, std::move(not_stored)};
  }
  return reply;
}

ConfigurationReply ConfigurationTree::Remove(const ConfigCommand& command,
                                             const UserRecord* user) {
  if (user != nullptr && !user->MayWriteConfiguration()) {
    return ConfigurationReply::Refused(std::string(kWriteDenied));
  }
  const Found found = items_.Find(command.path);
  if (found.entry == ConfigurationItems::kNoEntry) return ConfigurationReply::UnknownItem();
  const ItemEntry& entry = items_.Entry(found.entry);
  if (entry.IsReadOnly()) return ConfigurationReply::ReadOnly();
  if (!entry.AddsInstances()) return ConfigurationReply::UnknownItem();
  ConfigurationInstances* instances = InstancesOf(entry.item);
  if (instances == nullptr) return ConfigurationReply::UnknownGroup();
  // Copied first: a user may remove itself, and its record goes with it.
  const std::string user_name = user != nullptr ? user->name : std::string();
  ConfigurationReply reply = instances->Remove(command.path, CallerFor(user));
  // Only what the group removed leaves the file; the section is named as a SET of the
  // instance's items names it, whatever levels the path gave or left out.
  std::string not_stored;
  if (reply.IsComplete() && store_) {
    std::string section = items_.SectionOf(found, command.path);
    if (!section.empty()) section += '.';
    section += command.path.back();
    not_stored = DeleteSection(section);
  }
  if (user != nullptr) LogExecuted(command, user_name);
  if (!not_stored.empty()) return {ConfigurationStatus::kNotStored, std::move(not_stored)};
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
  out += Get(found, command.path).text + "\r\n";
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
  ConfigurationInstances* instances = InstancesOf(kind);
  return instances != nullptr ? instances->InstanceName(position) : std::string();
}

std::vector<std::string> ConfigurationTree::InstanceNames(std::uint32_t kind) {
  ConfigurationInstances* instances = InstancesOf(kind);
  return instances != nullptr ? instances->InstanceNames() : std::vector<std::string>();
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
                         static_cast<std::uint32_t>(ConfigurationHandler::kRapService);
    (rap ? rap_commands : commands).push_back(std::move(text));
  }
  commands.insert(commands.end(), std::make_move_iterator(rap_commands.begin()),
                  std::make_move_iterator(rap_commands.end()));
  for (const std::string& text : commands) {
    const ConfigurationReply reply = Run(text, nullptr);
    // A key that lands on a group is no stored item value but a section of its own that
    // shares a group's name (a subtitle link's section [Subtitles]): passed over, as are
    // unknown items.
    if (!reply.IsComplete() && reply.status != ConfigurationStatus::kNotAnItem) {
      LogMessage(msg::kConfigureFailed)
          .AddArgument(MaskedCommandText(text))
          .AddArgument(reply.text);
    }
  }
  store_ = true;
  loading_ = false;
}

std::string ConfigurationTree::Store(const Found& found, Path path) {
  const ItemEntry& entry = items_.Entry(found.entry);
  ConfigurationGroup* group = GroupOf(entry.handler);
  std::string value = group != nullptr ? group->StoredValue(entry.item, path) : std::string();
  return Write({false, items_.SectionOf(found, path), path.back(), std::move(value)});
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
