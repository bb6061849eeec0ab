#include "teletext/transmission_configuration.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "base/configuration_values.h"
#include "teletext/page_transmission_manager.h"
#include "teletext/vbi_manager.h"

namespace pagora {
namespace {

constexpr std::string_view kIllegalValue = "Illegal value";

// A percentage given to the page transmission, which keeps it in millionths rounded
// down: a decimal text like 33.3333 is meant exactly, so the binary value is nudged to
// the middle of its millionth first and reads back as written.
double MillionthsPercent(double percent) {
  const double millionths = std::floor(percent / 100.0 * 1000000.0 + 1e-6);
  return std::min((millionths + 0.5) / 10000.0, 100.0);
}

}  // namespace

ConfigurationReply TransmissionConfiguration::Get(std::uint32_t item, ConfigurationPath) {
  std::lock_guard lock(vbi_.Mutex());
  PageTransmissionManager& ptm = vbi_.PageTransmission();
  switch (item) {
    case 5:
      return ConfigurationReply::Value(config_value::RealText(ptm.InterruptedPercent()));
    case 6:
      return ConfigurationReply::Value(config_value::RealText(ptm.OutOfSequencePercent()));
    case 7:
      return ConfigurationReply::Value(config_value::YesNo(ptm.RowAdaptive()));
    case 8:
      return ConfigurationReply::Value(
          config_value::YesNo(ptm.Mode() == TransmissionMode::kSerial));
    default:
      return ConfigurationReply::UnknownItem();
  }
}

ConfigurationReply TransmissionConfiguration::Set(std::uint32_t item, ConfigurationPath,
                                                  std::string_view value,
                                                  const ConfigurationCaller&) {
  std::lock_guard lock(vbi_.Mutex());
  PageTransmissionManager& ptm = vbi_.PageTransmission();
  switch (item) {
    case 5:
    case 6: {
      const double percent = config_value::ReadReal(value);
      if (!(percent >= 0.0 && percent <= 100.0)) {
        return ConfigurationReply::Refused(std::string(kIllegalValue));
      }
      const bool ok = item == 5 ? ptm.SetInterruptedPercent(MillionthsPercent(percent))
                                : ptm.SetOutOfSequencePercent(MillionthsPercent(percent));
      return ok ? ConfigurationReply::Complete()
                : ConfigurationReply::Refused(std::string(kIllegalValue));
    }
    case 7:
      ptm.SetRowAdaptive(config_value::ReadYesNo(value));
      return ConfigurationReply::Complete();
    case 8: {
      // The new transmission keeps the shares and the row-adaptive switch, so that the
      // stored values, replayed in any order, give what was set.
      const double interrupted = ptm.InterruptedPercent();
      const double out_of_sequence = ptm.OutOfSequencePercent();
      const bool row_adaptive = ptm.RowAdaptive();
      ptm.SetMode(config_value::ReadYesNo(value) ? TransmissionMode::kSerial
                                                 : TransmissionMode::kParallel);
      ptm.SetInterruptedPercent(MillionthsPercent(interrupted));
      ptm.SetOutOfSequencePercent(MillionthsPercent(out_of_sequence));
      ptm.SetRowAdaptive(row_adaptive);
      return ConfigurationReply::Complete();
    }
    default:
      return ConfigurationReply::UnknownItem();
  }
}

}  // namespace pagora
