// The configuration tree: runs the configuration commands (GET, SET, ITEM, ADD, REMOVE,
// DESCR, DEFAULT, CHOICE, TYPE, GROUP) over the item tree, gets and sets each item
// through the configuration group that its component registered (base/configuration_group.h)
// for the item's handler number, writes every change a group reports complete back to
// pagorad.ini at once and, at start-up, applies the stored values again by running each
// stored key as a SET. The tree keeps no values of its own, and a handler number without
// a group answers "Unknown group".
//
// Threads: main thread only, one command at a time; the groups say what they lock.
//
// Storing a value: after a SET whose item took the value, the item's value as it now
// reads is set in a freshly loaded copy of the file, in the section named by the item's
// groups below "Main", and the file is replaced whole (durable replacement). Section and
// key names match the file's without regard to letter case, and the key is put where the
// start-up replay meets it last (after an included file's copy). A REMOVE that the
// group carried out deletes every main-file section of the instance; a refused
// command changes nothing stored.
//
// The reply "Complete" means the change is in force and stored. When the file cannot be
// loaded or saved the change stays in force, the reply says it is not stored and why
// (kNotStored...), message 47 gives the system's reason, and the change is kept to be
// stored again: with the next change, by TimeSlice every kStoreRetryMs, and by
// StorePending at shutdown (message 4020 once it is written). A name or value the file
// cannot hold is in force until the next start (kNotStorable). The file is kept
// owner-only (0600): a file with a mode that the usual umasks give (0644, 0664, 0666)
// is narrowed, any other mode is the operator's choice and stays.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "access/configuration_commands.h"
#include "access/configuration_items.h"
#include "base/config_command.h"
#include "base/configuration_group.h"
#include "base/configuration_reply.h"

namespace pagora {

class IniFile;
struct IniError;
struct UserRecord;

// Writes the configuration file; IniFile::Save unless a test puts a failing disk here.
using ConfigurationFileSaver =
    std::function<bool(const IniFile& ini, const std::string& file_name, IniError& error)>;

class ConfigurationTree final : public ConfigurationCommands {
 public:
  // Fixed replies of the command language.
  static constexpr std::string_view kComplete = ConfigurationReply::kCompleteText;
  static constexpr std::string_view kSyntaxError = "Syntax error";
  static constexpr std::string_view kUnknownItem = ConfigurationReply::kUnknownItemText;
  static constexpr std::string_view kUnknownGroup = ConfigurationReply::kUnknownGroupText;
  static constexpr std::string_view kReadOnly = ConfigurationReply::kReadOnlyText;
  static constexpr std::string_view kSetOnGroup = "Illegal to set value for a group";
  static constexpr std::string_view kWriteDenied = "Write access denied";
  static constexpr std::string_view kAccessDenied = "Access denied";
  static constexpr std::string_view kUnknownType = "?";
  // An ADD or SET that would make a user, RAP service or page timing without a name.
  static constexpr std::string_view kEmptyName = "Illegal name: the name is empty";
  // SET of a password without "=": nothing is changed (an empty password is "=" alone).
  static constexpr std::string_view kValueMissing =
      "Value missing: give the new value after \"=\"";
  // Starts the reply of a change that is in force but could not be written to the
  // file; the reason follows.
  static constexpr std::string_view kNotStored = "Changed but not stored: ";
  static constexpr std::string_view kStoredLater =
      ". The change is in force and is stored when the file can be written";
  static constexpr std::string_view kNotStorable =
      "Changed but not stored: the configuration file cannot hold this name or value; the "
      "change is in force until the next start";
  // How often changes that could not be stored are tried again.
  static constexpr std::uint32_t kStoreRetryMs = 5000;

  ConfigurationTree();
  ~ConfigurationTree() override;
  ConfigurationTree(const ConfigurationTree&) = delete;
  ConfigurationTree& operator=(const ConfigurationTree&) = delete;

  // The group that gets and sets the items of a handler number; null takes it away.
  // The group outlives the tree or is taken away first.
  void SetGroup(ConfigurationHandler handler, ConfigurationGroup* group);
  // The same for the items of an instance entry's children, which also names the
  // entry's instances (and adds and removes them where the entry allows it).
  void SetInstances(ConfigurationHandler handler, ConfigurationInstances* group);

  // Applies pagorad.ini: every key of every section, in file order, as
  // "SET section.key=value" without a user. Message 46 when the file cannot be read;
  // message 48 for a value that an item refused (unknown items and groups are passed
  // over quietly); the loading goes on. From here on changes are written to the file.
  void LoadStoredValues(std::string file_name);

  // One command for a user (null: from the configuration file): how it ended and the
  // reply's text.
  ConfigurationReply Run(std::string_view text, const UserRecord* user);
  std::string RunCommand(std::string_view text, const UserRecord* user) override {
    return Run(text, user).text;
  }
  // The text form for logs. The value of a SET is shown only when the path finds an item
  // that is not hidden, so a password under a misspelt item name is masked too; without
  // "=", an unknown last element is shown only up to its first blank.
  std::string MaskedCommandText(std::string_view text) const override;

  // Main loop: tries again, every kStoreRetryMs, to store the changes that could not be
  // stored. Does nothing while none waits.
  void TimeSlice();
  // Tries once now (at shutdown). True when nothing waits any more.
  bool StorePending();
  bool HasPendingChanges() const { return !pending_.empty(); }

  const std::string& FileName() const { return file_name_; }
  // Null restores IniFile::Save.
  void SetFileSaver(ConfigurationFileSaver saver) { saver_ = std::move(saver); }

 private:
  using Found = ConfigurationItems::Found;
  using Path = std::span<const std::string>;

  struct Registered {
    ConfigurationGroup* group = nullptr;
    ConfigurationInstances* instances = nullptr;
  };

  // --- Commands ---------------------------------------------------------------------
  ConfigurationReply Get(const Found& found, Path path);
  ConfigurationReply Set(const ConfigCommand& command, const UserRecord* user);
  // The group's set and, when it is complete, the store; a store that failed leaves its
  // reply in not_stored (the first one kept).
  ConfigurationReply SetAndStore(const Found& found, Path path, std::string_view value,
                                 const ConfigurationCaller& caller, std::string& not_stored);
  ConfigurationReply Add(const ConfigCommand& command, const UserRecord* user);
  ConfigurationReply Remove(const ConfigCommand& command, const UserRecord* user);
  std::string Item(const ConfigCommand& command);
  std::string Group(const ConfigCommand& command);
  // Message 2013; the value of a hidden item shown as "*****". The name is a copy: a
  // user that removed itself has no record any more.
  void LogExecuted(const ConfigCommand& command, const std::string& user_name,
                   bool hidden_value = false) const;
  ConfigurationCaller CallerFor(const UserRecord* user) const;

  ConfigurationGroup* GroupOf(std::uint32_t handler) const;
  ConfigurationInstances* InstancesOf(std::uint32_t handler) const;
  // Instance names by position, empty beyond the last.
  std::string InstanceName(std::uint32_t kind, std::size_t position);
  std::vector<std::string> InstanceNames(std::uint32_t kind);

  // --- Persistence ------------------------------------------------------------------
  // One change to the file: a key set, or every section of an instance removed.
  struct StoreEdit {
    bool remove = false;
    std::string section;
    std::string key;
    std::string value;
  };
  // Empty when stored (or when there is no file); else the reply's text.
  std::string Store(const Found& found, Path path);
  std::string DeleteSection(const std::string& section);
  // Queues the edit behind those still waiting and writes them all; the reply text
  // when that failed.
  std::string Write(StoreEdit edit);
  // Loads the file, applies the waiting edits, saves. Message 47 when that fails for a
  // reason not reported yet, 4020 when it succeeds after a failure.
  bool WritePending(IniError& error);

  const ConfigurationItems& items_;
  std::map<std::uint32_t, Registered> groups_;  // by handler number
  std::string file_name_;
  bool store_ = true;
  bool loading_ = false;
  std::vector<StoreEdit> pending_;   // in force, not yet in the file, in order
  std::string reported_failure_;     // message 47 already given for this reason
  std::uint32_t last_attempt_ = 0;   // tick of the last write attempt
  ConfigurationFileSaver saver_;
};

}  // namespace pagora
