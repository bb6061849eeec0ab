// DES (FIPS 46-3), written out here so that the service program needs no library, and
// the CBC form with which user passwords are enciphered for storage. Only encipherment
// of short texts is asked of it (a password per logon or SET), so it favours plain table
// code over speed. A Des object is immutable after construction: any thread may use it.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace pagora {

class Des {
 public:
  using Block = std::array<std::uint8_t, 8>;

  // The low bit of each key byte is its parity bit and is ignored, as FIPS 46-3 says.
  explicit Des(std::span<const std::uint8_t, 8> key);

  Block Encipher(std::span<const std::uint8_t, 8> block) const;
  Block Decipher(std::span<const std::uint8_t, 8> block) const;

 private:
  std::uint64_t Crypt(std::uint64_t block, bool decipher) const;

  std::array<std::uint64_t, 16> subkeys_{};  // 48 bits each, round 1 first
};

// CBC encipherment with an initial vector of eight zero bytes. The output has as many
// bytes as the input: the k bytes (1 to 7) of a last, partial block are combined by
// exclusive or with the first k bytes of the encipherment of the last full ciphertext
// block (the initial vector when the input is shorter than one block).
std::vector<std::uint8_t> DesCbcEncipher(const Des& des, std::span<const std::uint8_t> data);

}  // namespace pagora
