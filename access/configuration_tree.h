// The configuration tree: runs the configuration commands (GET, SET, ITEM, ADD, REMOVE,
// DESCR, DEFAULT, CHOICE, TYPE, GROUP) over the item tree, gets and sets each item in the
// component that owns its value, writes every successful change back to pagorad.ini at
// once and, at start-up, applies the stored values again by running each stored key as a
// SET. The tree keeps no values of its own.
//
// Threads: main thread only, one command at a time. Items of the VBI manager, its page
// transmission and enhanced packet managers hold the VBI manager's mutex for the access
// only (never while waiting for the generator); card settings go through the generator's
// reconfiguration handshake; default page timings take the carousel's writer lock
// without waiting.
//
// Storing a value: after a SET that replied "Complete" the item's value as it now reads
// is set in a freshly loaded copy of the file, in the section named by the item's groups
// below "Main", and the file is replaced whole (durable replacement). A file that cannot
// be loaded is not written (message 47); a failed save leaves the old file (message 47).
// Either way the component keeps the new value. The file is kept owner-only (0600):
// a file with a mode that the usual umasks give (0644, 0664, 0666) is narrowed, any
// other mode is the operator's choice and stays.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "access/config_command.h"
#include "access/configuration_commands.h"
#include "access/configuration_communication.h"
#include "access/configuration_generator.h"
#include "access/configuration_items.h"
#include "platform/clock.h"

namespace pagora {

class EnhancedPacketHandler;
class InterruptQueue;
class TTXCarrousel;
class TTXRepository;
class UserDatabase;
class VBIManager;
struct UserRecord;

// Makes the raw packet service of a name with a buffer of that many packets; null when
// it cannot.
using RapServiceFactory =
    std::function<std::unique_ptr<EnhancedPacketHandler>(std::string_view name, std::size_t)>;

struct ConfigurationComponents {
  TTXCarrousel& carousel;
  InterruptQueue& interrupt_queue;
  VBIManager& vbi;
  TTXRepository& repository;
  ConfigurationGenerator* generator = nullptr;       // null: no card
  ConfigurationConnections* connections = nullptr;   // null: no connections
  UserDatabase* users = nullptr;                     // null: no group "Users"
  std::function<std::string()> version_banner = {};  // "Version"
  std::function<CivilTime()> start_time = {};        // "Start Time"
  RapServiceFactory rap_services = {};               // null: no service can be added
};

class ConfigurationTree final : public ConfigurationCommands {
 public:
  // Fixed replies of the command language.
  static constexpr std::string_view kComplete = "Complete";
  static constexpr std::string_view kSyntaxError = "Syntax error";
  static constexpr std::string_view kUnknownItem = "Unknown item";
  static constexpr std::string_view kUnknownGroup = "Unknown group";
  static constexpr std::string_view kReadOnly = "Item is read-only";
  static constexpr std::string_view kSetOnGroup = "Illegal to set value for a group";
  static constexpr std::string_view kWriteDenied = "Write access denied";
  static constexpr std::string_view kAccessDenied = "Access denied";
  static constexpr std::string_view kUnknownType = "?";

  explicit ConfigurationTree(ConfigurationComponents components);
  ~ConfigurationTree() override;
  ConfigurationTree(const ConfigurationTree&) = delete;
  ConfigurationTree& operator=(const ConfigurationTree&) = delete;

  // Applies pagorad.ini: every key of every section, in file order, as
  // "SET section.key=value" without a user. Message 46 when the file cannot be read;
  // message 48 for a value that an item refused (unknown items and groups are passed
  // over quietly); the loading goes on. From here on changes are written to the file.
  void LoadStoredValues(std::string file_name);

  std::string RunCommand(std::string_view text, const UserRecord* user) override;
  std::string MaskedCommandText(std::string_view text) const override;

  // Components made after the tree (the users once the secrets are read, the
  // communication manager) are given here; null takes them away.
  void SetUsers(UserDatabase* users) { components_.users = users; }
  void SetConnections(ConfigurationConnections* connections) {
    components_.connections = connections;
  }
  // The RAP handler plugs in here.
  void SetRapServiceFactory(RapServiceFactory factory) {
    components_.rap_services = std::move(factory);
  }
  const std::string& FileName() const { return file_name_; }

 private:
  using Found = ConfigurationItems::Found;
  using Path = std::span<const std::string>;

  // --- Commands ---------------------------------------------------------------------
  std::string Get(const Found& found, Path path);
  std::string Set(const ConfigCommand& command, const UserRecord* user);
  // The handler's set and, on "Complete", the store.
  std::string SetAndStore(const Found& found, Path path, std::string_view value);
  std::string Add(const ConfigCommand& command, const UserRecord* user);
  std::string Remove(const ConfigCommand& command, const UserRecord* user);
  std::string Item(const ConfigCommand& command);
  std::string Group(const ConfigCommand& command);
  // Message 2013; the value of a hidden item shown as "*****".
  void LogExecuted(const ConfigCommand& command, const UserRecord& user,
                   bool hidden_value = false) const;

  // Instance names by position, empty beyond the last.
  std::string InstanceName(std::uint32_t kind, std::size_t position);
  std::vector<std::string> InstanceNames(std::uint32_t kind);

  // --- Persistence ------------------------------------------------------------------
  void Store(const Found& found, Path path);
  void DeleteSection(const std::string& section);
  // The value written to the file for an item: what its get gives, except where that
  // text would not set the item again.
  std::string StoredValue(const Found& found, Path path);

  // --- Handlers (configuration_handlers.cpp) -----------------------------------------
  std::string HandlerGet(const ItemEntry& entry, Path path);
  std::string HandlerSet(const ItemEntry& entry, Path path, std::string_view value);
  std::string SystemInfoGet(std::uint32_t item);
  std::string StatisticsGet(std::uint32_t item);
  std::string ExternalStatisticsGet(std::uint32_t item);
  std::string TeletextGet(std::uint32_t item);
  std::string TeletextSet(std::uint32_t item, std::string_view value);
  std::string SetPageLines(std::string_view value);
  std::string TransmissionGet(std::uint32_t item);
  std::string TransmissionSet(std::uint32_t item, std::string_view value);
  std::string SubpageCountGet(Path path);
  std::string RepositoryGet(std::uint32_t item);
  std::string RepositorySet(std::uint32_t item, std::string_view value);
  std::string BroadcastGet(std::uint32_t item);
  std::string BroadcastSet(std::uint32_t item, std::string_view value);
  std::string GeneratorGet(std::uint32_t item);
  std::string GeneratorSet(std::uint32_t item, std::string_view value);
  std::string GeneratorStatusGet(std::uint32_t item);
  std::string PageTimingGet(std::uint32_t item, Path path);
  std::string PageTimingSet(std::uint32_t item, Path path, std::string_view value);
  std::string PageTimingAdd(Path path);
  std::string PageTimingRemove(Path path);
  std::string ConnectionGet(std::uint32_t item, Path path);
  std::string UserGet(std::uint32_t item, Path path);
  std::string UserSet(std::uint32_t item, Path path, std::string_view value);
  std::string RapGet(std::uint32_t item, Path path);
  std::string RapSet(std::uint32_t item, Path path, std::string_view value);
  std::string RapAdd(Path path);
  std::string RapRemove(Path path);

  ConfigurationComponents components_;
  const ConfigurationItems& items_;
  const UserRecord* current_user_ = nullptr;
  std::string file_name_;
  bool store_ = true;
  bool loading_ = false;
};

}  // namespace pagora
