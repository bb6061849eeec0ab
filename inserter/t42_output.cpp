#include "inserter/t42_output.h"

#include <algorithm>

namespace pagora {

void T42Output::WriteField(const AirField& field) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < field.line_count; ++i) {
    const AirLine& line = field.lines[i];
    if (!line.carries_packet()) continue;
    std::copy_n(line.packet(), 42, buffer_.begin() + static_cast<std::ptrdiff_t>(n));
    n += 42;
  }
  if (n > 0) sink_->Write(std::span<const std::uint8_t>(buffer_.data(), n));
}

}  // namespace pagora
