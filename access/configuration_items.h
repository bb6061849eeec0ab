// The constant table of configuration items and the tree built from it once: groups,
// items and the instance entries that stand for a changing set of named instances
// (users, RAP services, pages with a default timing, connections, carousel pages). A
// path of names finds an entry by a depth-first search in which group levels may be
// left out. Constant after construction; any thread may read it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pagora {

struct ItemEntry {
  static constexpr std::uint32_t kGroup = 1;
  static constexpr std::uint32_t kReadOnly = 2;
  static constexpr std::uint32_t kInstance = 4;
  static constexpr std::uint32_t kHidden = 8;
  static constexpr std::uint32_t kAddAllowed = 16;
  static constexpr std::uint32_t kRemoveAllowed = 32;

  std::uint32_t handler = 0;  // a ConfigurationHandler; for an instance's children its item
  std::uint32_t item = 0;     // for a group or instance: the handler of its children
  std::string_view parent;    // empty for the root and for the children of an instance
  std::string_view name;      // empty for an instance entry
  std::string_view description;
  std::optional<std::string_view> default_value;
  std::span<const std::string_view> choices;
  std::uint32_t flags = 0;

  bool IsGroup() const { return (flags & kGroup) != 0; }
  bool IsReadOnly() const { return (flags & kReadOnly) != 0; }
  bool IsInstance() const { return (flags & kInstance) != 0; }
  bool IsHidden() const { return (flags & kHidden) != 0; }
  // An instance entry whose instances ADD and REMOVE make and delete.
  bool AddsInstances() const { return IsInstance() && (flags & kRemoveAllowed) != 0; }
  // "r", "g" or "i", "d", "p", "a", "m" for the flags set, in that order.
  std::string TypeLetters() const;
};

// The handler numbers of the item table: the group that serves an item's get and set.
// An instance entry's `item` is the handler of its children, which also names its
// instances (and adds and removes them where the entry allows it).
enum class ConfigurationHandler : std::uint32_t {
  kSystemInfo = 1,
  kGenerator = 2,
  kGeneratorStatus = 3,
  kTeletext = 4,
  kBroadcastService = 5,
  kRepository = 6,
  kTransmission = 7,
  kDefaultPageTiming = 9,
  kStatistics = 10,
  kSubpageCount = 11,
  kConnection = 15,
  kUser = 18,
  kExternalStatistics = 19,
  kRapService = 21,
  kSubtitleLink = 23,  // the instances of Teletext.Subtitles (22)
};

class ConfigurationItems {
 public:
  static constexpr std::size_t kNoEntry = static_cast<std::size_t>(-1);

  // The result of a path search.
  struct Found {
    std::size_t entry = kNoEntry;
    // The tree path from the root to the entry, as entry indexes.
    std::vector<std::size_t> chain;
    // Position of an instance entry in `chain` and of its name in the path, when one
    // matched on the way (an instance path).
    std::optional<std::size_t> instance_in_chain;
    std::size_t instance_in_path = 0;
    bool IsInstancePath() const { return instance_in_chain.has_value(); }
  };

  // The tree, built at the first call.
  static const ConfigurationItems& Get();

  std::span<const ItemEntry> Entries() const;
  const ItemEntry& Entry(std::size_t index) const { return Entries()[index]; }
  // Children of a group entry in table order; empty for the others.
  std::span<const std::size_t> Children(std::size_t index) const { return children_[index]; }
  static constexpr std::size_t kRoot = 0;

  // Depth-first search from "Main", names compared without regard to letter case.
  Found Find(std::span<const std::string> path) const;

  // The section of pagorad.ini holding the value of a found item: the names of its
  // groups below "Main" joined by ".", the instance name from the path in the instance
  // entry's place.
  std::string SectionOf(const Found& found, std::span<const std::string> path) const;

 private:
  ConfigurationItems();
  bool Search(std::size_t node, std::size_t parent, std::span<const std::string> path,
              std::size_t p, Found& found) const;

  std::vector<std::vector<std::size_t>> children_;
};

}  // namespace pagora
