#include "access/transaction_write_flags.h"

#include <array>
#include <cstddef>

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

char Lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// `lower` is already in lower case.
bool EqualsIgnoringCase(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (Lower(text[i]) != lower[i]) return false;
  }
  return true;
}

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
