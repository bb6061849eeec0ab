#include "inserter/bt864.h"

namespace pagora {

void Bt864::SetBits(std::uint8_t sub_address, std::uint8_t mask, bool on) {
  std::uint8_t& r = shadow_[Index(sub_address)];
  r = static_cast<std::uint8_t>(on ? (r | mask) : (r & ~mask));
}

int Bt864::Initialise() {
  shadow_.fill(0);
  written_.fill(0);
  const std::uint8_t reset[] = {0xA6, 0x80};
  if (int error = Write(reset, sizeof reset)) return error;
  std::uint8_t id = 0;
  if (int error = Read(&id, 1)) return error;
  version_ = id >> 5;
  id_rest_ = id & 0x1F;
  SetBits(0xBC, 0x10, true);
  set_reg(0xCE, 0x80);
  return WriteChangedRegisters();
}

int Bt864::WriteChangedRegisters() {
  for (std::size_t i = 0; i < shadow_.size(); ++i) {
    if (shadow_[i] == written_[i]) continue;
    const std::uint8_t bytes[] = {static_cast<std::uint8_t>(driver::kEncoderFirstRegister + 2 * i),
                                  shadow_[i]};
    if (int error = Write(bytes, sizeof bytes)) return error;
  }
  written_ = shadow_;
  return 0;
}

}  // namespace pagora
