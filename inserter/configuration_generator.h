// What the configuration groups need of the inserter card's generator interface: the card
// settings (which reach the generator thread through its reconfiguration handshake), the
// readings, the status items, and disabling the card while the page lines change (the
// part the teletext groups see, InsertLineControl). GeneratorSettingsOf adapts the
// generator interface (or any class with the same operations) to it, so that tests put
// a card of their own behind the groups. Main thread only.
#pragma once

#include <optional>
#include <string>

#include "teletext/insert_line_control.h"
#include "teletext/sequence.h"

namespace pagora {

class ConfigurationGenerator : public InsertLineControl {
 public:
  // Settings: false when the card refuses the change (no card, a change pending, a value
  // the card cannot take).
  virtual bool SetInsertionMode(bool inserter, bool data_shaping) = 0;
  virtual bool SetInternalVideo(bool on) = 0;
  virtual bool SetBypass(bool on) = 0;
  virtual bool SetColourBars(bool on) = 0;
  virtual bool SetAuxLines(const Sequence& lines) = 0;
  virtual bool SetBlankLines(const Sequence& lines) = 0;
  virtual void SetAutoInternalVideo(bool on) = 0;

  // Readings: nothing when the card cannot be read.
  virtual std::optional<bool> InserterMode() const = 0;
  virtual std::optional<bool> DataShaping() const = 0;
  virtual std::optional<bool> InternalVideo() const = 0;
  virtual std::optional<bool> Bypass() const = 0;
  virtual std::optional<bool> ColourBars() const = 0;
  virtual std::optional<Sequence> AuxLines() const = 0;
  virtual std::optional<Sequence> BlankLines() const = 0;
  virtual bool AutoInternalVideo() const = 0;
  // Status items 0 to 7 ("In Sync" ... "Missing Packet Count"); reading 1 and 2 clears
  // them.
  virtual std::string StatusText(int item) = 0;
};

// Adapts a generator with the generator interface's operations; without a card every
// reading is nothing.
template <typename Generator>
class GeneratorSettingsOf final : public ConfigurationGenerator {
 public:
  explicit GeneratorSettingsOf(Generator& generator) : g_(generator) {}

  bool SetInsertionMode(bool inserter, bool data_shaping) override {
    return g_.SetInsertionMode(inserter, data_shaping);
  }
  bool SetInternalVideo(bool on) override { return g_.SetInternalVideo(on); }
  bool SetBypass(bool on) override { return g_.SetBypass(on); }
  bool SetColourBars(bool on) override { return g_.SetColourBars(on); }
  bool SetAuxLines(const Sequence& lines) override { return g_.SetAuxLines(lines); }
  bool SetBlankLines(const Sequence& lines) override { return g_.SetBlankLines(lines); }
  void SetAutoInternalVideo(bool on) override { g_.SetAutoInternalVideo(on); }
  bool SetInsertLinesFromVbi() override { return g_.SetInsertLinesFromVbi(); }
  bool EnableCard() override { return g_.EnableCard(); }
  bool DisableCard() override { return g_.DisableCard(); }

  std::optional<bool> InserterMode() const override { return Read(g_.InserterMode()); }
  std::optional<bool> DataShaping() const override { return Read(g_.DataShaping()); }
  std::optional<bool> InternalVideo() const override { return Read(g_.InternalVideo()); }
  std::optional<bool> Bypass() const override { return Read(g_.Bypass()); }
  std::optional<bool> ColourBars() const override { return Read(g_.ColourBars()); }
  std::optional<Sequence> AuxLines() const override {
    if (!g_.HasCard()) return std::nullopt;
    return g_.AuxLines();
  }
  std::optional<Sequence> BlankLines() const override {
    if (!g_.HasCard()) return std::nullopt;
    return g_.BlankLines();
  }
  bool AutoInternalVideo() const override { return g_.AutoInternalVideo(); }
  std::string StatusText(int item) override { return g_.StatusText(item); }

 private:
  std::optional<bool> Read(bool value) const {
    if (!g_.HasCard()) return std::nullopt;
    return value;
  }

  Generator& g_;
};

}  // namespace pagora
