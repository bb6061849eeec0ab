// A configuration tree over real components (carousel, interrupt queue, VBI manager with
// its page lines "7-22,320-335", repository, users) on a manual clock, with a generator
// and a connection list that record and answer as a test tells them, reached through the
// service's own configuration groups (app/core/configuration_groups.h). Used by the
// tree's tests and its fuzz target.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "access/access_secrets.h"
#include "access/configuration_communication.h"
#include "access/configuration_tree.h"
#include "access/user_database.h"
#include "app/core/configuration_groups.h"
#include "inserter/configuration_generator.h"
#include "platform/clock.h"
#include "repository/ttx_repository.h"
#include "support/test_secrets.h"
#include "teletext/interrupt_queue.h"
#include "teletext/page_transmission_manager.h"
#include "teletext/ttx_carrousel.h"
#include "teletext/vbi_manager.h"

namespace pagora::testing {

// A card that takes every setting unless told to refuse; its insert lines follow the
// VBI manager's lines in use when asked to.
class FakeGenerator final : public ConfigurationGenerator {
 public:
  explicit FakeGenerator(VBIManager& vbi) : vbi_(vbi) {}

  bool SetInsertionMode(bool inserter_flag, bool shaping) override {
    if (!has_card || refuse_settings || (inserter_flag && !shaping)) return false;
    inserter = inserter_flag;
    data_shaping = shaping;
    return true;
  }
  bool SetInternalVideo(bool on) override { return Take(internal_video, on); }
  bool SetBypass(bool on) override { return Take(bypass, on); }
  bool SetColourBars(bool on) override { return Take(colour_bars, on); }
  bool SetAuxLines(const Sequence& lines) override {
    if (!has_card || refuse_settings || lines.OverlapsItself()) return false;
    aux_lines = lines;
    return true;
  }
  bool SetBlankLines(const Sequence& lines) override {
    if (!has_card || refuse_settings || lines.OverlapsItself()) return false;
    blank_lines = lines;
    return true;
  }
  void SetAutoInternalVideo(bool on) override { auto_internal_video = on; }
  bool SetInsertLinesFromVbi() override {
    if (!has_card || refuse_insert_lines) return false;
    insert_lines = vbi_.LinesInUse();
    return true;
  }
  bool EnableCard() override {
    if (!has_card || refuse_enable) return false;
    enabled = true;
    return true;
  }
  bool DisableCard() override {
    if (!has_card || refuse_disable) return false;
    enabled = false;
    return true;
  }

  std::optional<bool> InserterMode() const override { return Read(inserter); }
  std::optional<bool> DataShaping() const override { return Read(data_shaping); }
  std::optional<bool> InternalVideo() const override { return Read(internal_video); }
  std::optional<bool> Bypass() const override { return Read(bypass); }
  std::optional<bool> ColourBars() const override { return Read(colour_bars); }
  std::optional<Sequence> AuxLines() const override {
    if (!has_card) return std::nullopt;
    return aux_lines;
  }
  std::optional<Sequence> BlankLines() const override {
    if (!has_card) return std::nullopt;
    return blank_lines;
  }
  bool AutoInternalVideo() const override { return auto_internal_video; }
  std::string StatusText(int item) override {
    if (!has_card) return "N/A";
    if (item == 1) return std::exchange(sync_lost, false) ? "Yes" : "No";
    return "status " + std::to_string(item);
  }

  bool has_card = true;
  bool refuse_settings = false;
  bool refuse_insert_lines = false;
  bool refuse_enable = false;
  bool refuse_disable = false;
  bool inserter = true;
  bool data_shaping = true;
  bool internal_video = false;
  bool bypass = false;
  bool colour_bars = true;
  bool auto_internal_video = false;
  bool enabled = true;
  bool sync_lost = false;
  Sequence aux_lines;
  Sequence blank_lines;
  Sequence insert_lines;

 private:
  bool Take(bool& setting, bool on) const {
    if (!has_card || refuse_settings) return false;
    setting = on;
    return true;
  }
  std::optional<bool> Read(bool value) const {
    if (!has_card) return std::nullopt;
    return value;
  }

  VBIManager& vbi_;
};

class FakeConnections final : public ConfigurationConnections {
 public:
  struct Connection {
    std::string name;
    std::uint32_t connect_tick = 0;
    std::string user;
  };

  std::size_t ConnectionCount() const override { return list.size(); }
  std::string ConnectionName(std::size_t index) const override { return list[index].name; }
  std::uint32_t ConnectTick(std::size_t index) const override { return list[index].connect_tick; }
  std::string ConnectionUserText(std::size_t index) const override { return list[index].user; }

  std::vector<Connection> list;
};

struct ConfigurationRig {
  ConfigurationRig() { vbi.PageTransmission().SetPageLines(Sequence::Parse("7-22,320-335")); }

  ConfigurationSources Sources() {
    ConfigurationSources c{carousel, queue, vbi, repository};
    c.generator = &generator;
    c.connections = &connections;
    c.users = &users;
    c.version_banner = [] { return std::string("Pagorad v2.11 test"); };
    c.start_time = [] { return CivilTime{2002, 8, 7, 17, 34, 23, 0, 3}; };
    return c;
  }
  std::unique_ptr<ConfigurationTree> MakeTree() {
    auto made = std::make_unique<ConfigurationTree>();
    groups->RegisterWith(*made);
    return made;
  }

  std::string Run(std::string_view text, const UserRecord* user = nullptr) {
    return tree->RunCommand(text, user);
  }

  ManualClock clock{1'000'000'000'000, 5000};
  ScopedClock scoped_clock{clock};
  TTXCarrousel carousel;
  InterruptQueue queue{10};
  VBIManager vbi{carousel, queue};
  std::ostringstream console;
  TTXRepository repository{carousel, console};
  FakeGenerator generator{vbi};
  FakeConnections connections;
  UserDatabase users{test_support::TestSecrets()};
  std::unique_ptr<ConfigurationGroups> groups = std::make_unique<ConfigurationGroups>(Sources());
  std::unique_ptr<ConfigurationTree> tree = MakeTree();
};

}  // namespace pagora::testing
