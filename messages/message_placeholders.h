// The placeholders of a message text: "%1" to "%99" stand for the message's arguments
// (one or two digits; a third digit is text), "%%" before the digits gives "%", and a
// "%" with no digits after it stands for nothing. The console and log output fill them
// in, the message generator turns them into journal fields. Pure; any thread.
#pragma once

#include <cstddef>
#include <string_view>

namespace pagora {

// Walks text: copy(c) for each character that stands for itself, argument(n) for each
// placeholder of an argument n >= 1 ("%0" stands for nothing).
template <typename Copy, typename Argument>
void WalkPlaceholders(std::string_view text, Copy&& copy, Argument&& argument) {
  std::size_t i = 0;
  const std::size_t size = text.size();
  while (i < size) {
    if (text[i] != '%') {
      copy(text[i++]);
      continue;
    }
    ++i;  // the opening "%"
    int n = -1;
    while (i < size) {
      const char c = text[i];
      if (c >= '0' && c <= '9') {
        ++i;
        if (n < 0) {
          n = c - '0';
          continue;
        }
        n = n * 10 + (c - '0');
        break;  // two digits end the placeholder
      }
      if (c == '%' && n < 0) {
        copy('%');
        ++i;
        continue;
      }
      break;  // any other character ends it and is copied by the outer walk
    }
    if (n >= 1) argument(n);
  }
}

}  // namespace pagora
