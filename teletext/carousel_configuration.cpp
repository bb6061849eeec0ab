#include "teletext/carousel_configuration.h"

#include <algorithm>
#include <optional>

#include "base/configuration_values.h"
#include "teletext/ttx_carrousel.h"

namespace pagora {
namespace {

constexpr std::uint32_t kLastPage = 0x8FE;

ConfigurationReply IllegalPageNumber() { return ConfigurationReply::Refused("Illegal page number"); }

// The page number of a default timing or subpage count: hexadecimal, a valid carousel page.
std::optional<std::uint32_t> ReadPageNumber(std::string_view text) {
  const auto page = config_value::ReadUnsigned(text, 16);
  if (!page || !TTXCarrousel::IsValidPageNumber(*page)) return std::nullopt;
  return page;
}

// Refused while another writer holds the carousel: the change would land in the middle
// of its work. The carousel takes the lock again itself when the page is on air.
ConfigurationReply ChangeDefaultTiming(TTXCarrousel& carousel,
                                       const TTXCarrousel::DefaultPageTiming& t) {
  if (!carousel.Lock()) return ConfigurationReply::Refused("Unable to change timing");
  carousel.Abort();
  if (carousel.SetDefaultPageTiming(t) != TTXCarrousel::kDone) {
    return ConfigurationReply::Refused("Unable to change timing");
  }
  return ConfigurationReply::Complete();
}

}  // namespace

// --- Default Page Timing ------------------------------------------------------------

ConfigurationReply PageTimingConfiguration::Get(std::uint32_t item, ConfigurationPath path) {
  if (path.size() < 2) return ConfigurationReply::InternalError();
  const auto page = ReadPageNumber(path[path.size() - 2]);
  if (!page) return IllegalPageNumber();
  const TTXCarrousel::DefaultPageTiming t = carousel_.GetDefaultPageTiming(*page);
  std::int32_t v = -1;
  switch (item) {
    case 0:
      v = t.min_transmit_time;
      break;
    case 1:
      v = t.max_transmit_time;
      break;
    case 2:
      v = t.default_min_subpage_time;
      break;
    case 3:
      v = t.default_max_subpage_time;
      break;
    default:
      return ConfigurationReply::UnknownItem();
  }
  return ConfigurationReply::Value(v == -1 ? std::string() : std::to_string(v));
}

ConfigurationReply PageTimingConfiguration::Set(std::uint32_t item, ConfigurationPath path,
                                                std::string_view value,
                                                const ConfigurationCaller& caller) {
  if (path.size() < 2) return ConfigurationReply::InternalError();
  const auto page = ReadPageNumber(path[path.size() - 2]);
  if (!page) return IllegalPageNumber();
  if (item > 3) return ConfigurationReply::UnknownItem();
  if (!caller.MaySetDefaultPageTiming(*page)) {
    return ConfigurationReply::Refused("Access denied. Can't change page timing");
  }
  // Unset for an empty text or one that is no number; the timings are 31-bit.
  const auto number = config_value::ReadUnsigned(value);
  const std::int32_t v =
      number ? static_cast<std::int32_t>(std::min<std::uint32_t>(*number, 0x7FFFFFFE)) : -1;
  TTXCarrousel::DefaultPageTiming t = carousel_.GetDefaultPageTiming(*page);
  t.page_number = static_cast<std::uint16_t>(*page);
  std::int32_t* fields[] = {&t.min_transmit_time, &t.max_transmit_time, &t.default_min_subpage_time,
                            &t.default_max_subpage_time};
  *fields[item] = v;
  return ChangeDefaultTiming(carousel_, t);
}

std::string PageTimingConfiguration::InstanceName(std::size_t position) {
  const auto& timings = carousel_.DefaultPageTimings();
  return position < timings.size() ? config_value::HexText(timings[position].page_number) : "";
}

ConfigurationReply PageTimingConfiguration::Add(ConfigurationPath path,
                                                const ConfigurationCaller& caller) {
  const auto page = ReadPageNumber(path.back());
  if (!page) return IllegalPageNumber();
  if (!caller.MaySetDefaultPageTiming(*page)) {
    return ConfigurationReply::Refused("Access denied. Can't add page timing for this page");
  }
  return ConfigurationReply::Complete();
}

ConfigurationReply PageTimingConfiguration::Remove(ConfigurationPath path,
                                                   const ConfigurationCaller& caller) {
  const auto page = ReadPageNumber(path.back());
  if (!page) return IllegalPageNumber();
  if (!caller.MaySetDefaultPageTiming(*page)) {
    return ConfigurationReply::Refused("Access denied. Can't remove page timing for this page");
  }
  TTXCarrousel::DefaultPageTiming t;
  t.page_number = static_cast<std::uint16_t>(*page);
  return ChangeDefaultTiming(carousel_, t);
}

// --- Subpage Count ------------------------------------------------------------------

ConfigurationReply SubpageCountConfiguration::Get(std::uint32_t, ConfigurationPath path) {
  const auto page = ReadPageNumber(path.back());
  if (!page) return IllegalPageNumber();
  return ConfigurationReply::Value(std::to_string(carousel_.SubpageCount(*page)));
}

std::string SubpageCountConfiguration::InstanceName(std::size_t position) {
  std::size_t n = 0;
  for (std::uint32_t page = TTXCarrousel::kFirstPage; page <= kLastPage; ++page) {
    if (carousel_.SubpageCount(page) == 0) continue;
    if (n++ == position) return config_value::HexText(page);
  }
  return {};
}

std::vector<std::string> SubpageCountConfiguration::InstanceNames() {
  std::vector<std::string> names;
  for (std::uint32_t page = TTXCarrousel::kFirstPage; page <= kLastPage; ++page) {
    if (carousel_.SubpageCount(page) != 0) names.push_back(config_value::HexText(page));
  }
  return names;
}

}  // namespace pagora
