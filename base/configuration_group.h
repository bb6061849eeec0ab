// The interface through which the configuration tree gets and sets the items of one
// group in the component that owns their values. Each subsystem implements the groups
// of its own component beside it; the service's spine registers them with the tree
// under the handler numbers of the item table. An instance group stands for a changing
// set of named instances (users, RAP services, pages with a default timing, ...) and
// names them; some also add and remove them.
//
// Threads: the tree's, the main thread, one command at a time. A group that reads what
// the generator thread uses takes the VBI manager's mutex for the access only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/configuration_reply.h"

namespace pagora {

// The names of a command's path as given ("Teletext", "Row 0"); an item of an instance
// finds the instance's name as the element before its own.
using ConfigurationPath = std::span<const std::string>;

// Who a SET, ADD or REMOVE comes from.
struct ConfigurationCaller {
  // The stored values of pagorad.ini are being applied at start-up (no user).
  bool loading = false;
  // Whether the user may change the default timing of a page; empty: no user, so any.
  std::function<bool(std::uint32_t page)> may_set_default_page_timing;

  bool MaySetDefaultPageTiming(std::uint32_t page) const {
    return !may_set_default_page_timing || may_set_default_page_timing(page);
  }
};

class ConfigurationGroup {
 public:
  virtual ~ConfigurationGroup() = default;

  // `item` is the item's number in its group (the item table's).
  virtual ConfigurationReply Get(std::uint32_t item, ConfigurationPath path) = 0;
  // A group of read-only items keeps this one.
  virtual ConfigurationReply Set(std::uint32_t item, ConfigurationPath path,
                                 std::string_view value, const ConfigurationCaller& caller) {
    static_cast<void>(item);
    static_cast<void>(path);
    static_cast<void>(value);
    static_cast<void>(caller);
    return ConfigurationReply::ReadOnly();
  }
  // The text written to pagorad.ini for the item: what Get gives, unless that text would
  // not set the item again.
  virtual std::string StoredValue(std::uint32_t item, ConfigurationPath path) {
    return Get(item, path).text;
  }
};

class ConfigurationInstances : public ConfigurationGroup {
 public:
  // The instance at a position, empty beyond the last.
  virtual std::string InstanceName(std::size_t position) = 0;
  // Every instance in order.
  virtual std::vector<std::string> InstanceNames() {
    std::vector<std::string> names;
    for (std::size_t i = 0;; ++i) {
      std::string name = InstanceName(i);
      if (name.empty()) break;
      names.push_back(std::move(name));
    }
    return names;
  }
  // ADD and REMOVE name the instance as the path's last element. On "Complete" the tree
  // sets the defaults of a new instance's items, or deletes a removed one's sections.
  virtual ConfigurationReply Add(ConfigurationPath path, const ConfigurationCaller& caller) {
    static_cast<void>(path);
    static_cast<void>(caller);
    return ConfigurationReply::UnknownItem();
  }
  virtual ConfigurationReply Remove(ConfigurationPath path, const ConfigurationCaller& caller) {
    static_cast<void>(path);
    static_cast<void>(caller);
    return ConfigurationReply::UnknownItem();
  }
};

}  // namespace pagora
