#include "inserter/generator_configuration.h"

#include <optional>
#include <string>

#include "base/configuration_values.h"
#include "inserter/configuration_generator.h"

namespace pagora {
namespace {

constexpr std::string_view kUnableToChangeState = "Unable to change generator state";

ConfigurationReply Reading(std::optional<bool> reading) {
  if (!reading) return ConfigurationReply::Refused("Could not read generator state");
  return ConfigurationReply::Value(config_value::YesNo(*reading));
}

ConfigurationReply Lines(const std::optional<Sequence>& lines, std::string_view failure) {
  if (!lines) return ConfigurationReply::Refused(std::string(failure));
  return ConfigurationReply::Value(lines->Print());
}

ConfigurationReply CompleteOr(bool ok, std::string_view refusal) {
  return ok ? ConfigurationReply::Complete() : ConfigurationReply::Refused(std::string(refusal));
}

}  // namespace

ConfigurationReply GeneratorConfiguration::Get(std::uint32_t item, ConfigurationPath) {
  ConfigurationGenerator* g = generator_;
  switch (item) {
    case 0:
      return Reading(g != nullptr ? g->InserterMode() : std::nullopt);
    case 1:
      return Reading(g != nullptr ? g->InternalVideo() : std::nullopt);
    case 2:
      return Reading(g != nullptr ? g->DataShaping() : std::nullopt);
    case 3:
      return Reading(g != nullptr ? g->Bypass() : std::nullopt);
    case 4:
      return Reading(g != nullptr ? g->ColourBars() : std::nullopt);
    case 5:
      return ConfigurationReply::Value(config_value::YesNo(g != nullptr && g->AutoInternalVideo()));
    case 6:
      return Lines(g != nullptr ? g->AuxLines() : std::nullopt, "Could not read AUX lines");
    case 7:
      return Lines(g != nullptr ? g->BlankLines() : std::nullopt, "Could not read blank lines");
    default:
      return ConfigurationReply::UnknownItem();
  }
}

ConfigurationReply GeneratorConfiguration::Set(std::uint32_t item, ConfigurationPath,
                                               std::string_view value,
                                               const ConfigurationCaller&) {
  ConfigurationGenerator* g = generator_;
  const bool on = config_value::ReadYesNo(value);
  switch (item) {
    case 0: {
      constexpr std::string_view kUnableToChangeMode = "Unable to change inserter mode";
      if (on) return CompleteOr(g != nullptr && g->SetInsertionMode(true, true), kUnableToChangeMode);
      const auto shaping = g != nullptr ? g->DataShaping() : std::nullopt;
      if (!shaping) return ConfigurationReply::Refused("Generator card access error");
      return CompleteOr(g->SetInsertionMode(false, *shaping), kUnableToChangeMode);
    }
    case 1:
      return CompleteOr(g != nullptr && g->SetInternalVideo(on), kUnableToChangeState);
    case 2: {
      const auto inserter = g != nullptr ? g->InserterMode() : std::nullopt;
      if (!inserter) return ConfigurationReply::Refused("Unable to read generator state");
      if (*inserter) {
        return ConfigurationReply::Refused("Data shaping can only be control in generator mode");
      }
      return CompleteOr(g->SetInsertionMode(false, on), kUnableToChangeState);
    }
    case 3:
      return CompleteOr(g != nullptr && g->SetBypass(on), kUnableToChangeState);
    case 4:
      return CompleteOr(g != nullptr && g->SetColourBars(on), kUnableToChangeState);
    case 5:
      if (g != nullptr) g->SetAutoInternalVideo(on);
      return ConfigurationReply::Complete();
    case 6:
    case 7: {
      const Sequence lines = Sequence::Parse(value);
      const bool ok = g != nullptr && (item == 6 ? g->SetAuxLines(lines) : g->SetBlankLines(lines));
      return CompleteOr(ok, "Unsupported or conflicting lines");
    }
    default:
      return ConfigurationReply::UnknownItem();
  }
}

ConfigurationReply GeneratorStatusConfiguration::Get(std::uint32_t item, ConfigurationPath) {
  if (item > 7) return ConfigurationReply::UnknownItem();
  if (generator_ == nullptr) return ConfigurationReply::Value("N/A");
  return ConfigurationReply::Value(generator_->StatusText(static_cast<int>(item)));
}

}  // namespace pagora
