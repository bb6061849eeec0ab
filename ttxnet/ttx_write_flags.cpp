#include "ttxnet/ttx_write_flags.h"

#include <array>
#include <cstddef>

#include "base/text.h"

namespace pagora {

namespace {

struct OptionWord {
  std::string_view long_name;
  std::string_view short_name;
  std::uint32_t bit;
};

constexpr std::array<OptionWord, 7> kOptionWords{{
    {"include", "inc", WriteFlags::kInclude},
    {"interrupt", "int", WriteFlags::kInterrupt},
    {"nostore", "nos", WriteFlags::kNoStore},
    {"deleteset", "dels", WriteFlags::kDeleteSet},
    {"nottocarrousel", "noc", WriteFlags::kNotToCarrousel},
    {"dontrenumber", "nor", WriteFlags::kDontRenumber},
    {"rejectifqueuefull", "riqf", WriteFlags::kRejectIfQueueFull},
}};

// `lower` is already in lower case.
}  // namespace

std::uint32_t WriteFlags::FromOptionWord(std::string_view word) {
  for (const OptionWord& option : kOptionWords) {
    if (EqualsIgnoringCase(word, option.long_name) || EqualsIgnoringCase(word, option.short_name)) {
      return option.bit;
    }
  }
  return 0;
}

}  // namespace pagora
