#include "access/des.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pagora {
namespace {

std::vector<std::uint8_t> FromHex(std::string_view hex) {
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(
        static_cast<std::uint8_t>(std::stoul(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return bytes;
}

Des::Block Block(std::string_view hex) {
  const std::vector<std::uint8_t> bytes = FromHex(hex);
  Des::Block block{};
  std::copy(bytes.begin(), bytes.end(), block.begin());
  return block;
}

struct KnownAnswer {
  const char* key;
  const char* plaintext;
  const char* ciphertext;
};

// Published known-answer vectors: the classic worked example, and entries of the NIST
// tables for the variable-plaintext, variable-key, permutation-operation and (in full)
// substitution-table tests, which together touch every S-box entry and key bit.
constexpr KnownAnswer kKnownAnswers[] = {
    {"133457799BBCDFF1", "0123456789ABCDEF", "85E813540F0AB405"},
    {"0E329232EA6D0D73", "8787878787878787", "0000000000000000"},
    // Variable plaintext.
    {"0101010101010101", "8000000000000000", "95F8A5E5DD31D900"},
    {"0101010101010101", "4000000000000000", "DD7F121CA5015619"},
    {"0101010101010101", "2000000000000000", "2E8653104F3834EA"},
    {"0101010101010101", "0000000000000001", "166B40B44ABA4BD6"},
    // Variable key.
    {"8001010101010101", "0000000000000000", "95A8D72813DAA94D"},
    {"4001010101010101", "0000000000000000", "0EEC1487DD8C26D5"},
    {"2001010101010101", "0000000000000000", "7AD16FFB79C45926"},
    {"0101010101010102", "0000000000000000", "869EFD7F9F265A09"},
    // Permutation operation.
    {"1046913489980131", "0000000000000000", "88D55E54F54C97B4"},
    {"1007103489988020", "0000000000000000", "0C0CC00C83EA48FD"},
    {"10071034C8980120", "0000000000000000", "83BC8EF3A6570183"},
    // Substitution table.
    {"7CA110454A1A6E57", "01A1D6D039776742", "690F5B0D9A26939B"},
    {"0131D9619DC1376E", "5CD54CA83DEF57DA", "7A389D10354BD271"},
    {"07A1133E4A0B2686", "0248D43806F67172", "868EBB51CAB4599A"},
    {"3849674C2602319E", "51454B582DDF440A", "7178876E01F19B2A"},
    {"04B915BA43FEB5B6", "42FD443059577FA2", "AF37FB421F8C4095"},
    {"0113B970FD34F2CE", "059B5E0851CF143A", "86A560F10EC6D85B"},
    {"0170F175468FB5E6", "0756D8E0774761D2", "0CD3DA020021DC09"},
    {"43297FAD38E373FE", "762514B829BF486A", "EA676B2CB7DB2B7A"},
    {"07A7137045DA2A16", "3BDD119049372802", "DFD64A815CAF1A0F"},
    {"04689104C2FD3B2F", "26955F6835AF609A", "5C513C9C4886C088"},
    {"37D06BB516CB7546", "164D5E404F275232", "0A2AEEAE3FF4AB77"},
    {"1F08260D1AC2465E", "6B056E18759F5CCA", "EF1BF03E5DFA575A"},
    {"584023641ABA6176", "004BD6EF09176062", "88BF0DB6D70DEE56"},
    {"025816164629B007", "480D39006EE762F2", "A1F9915541020B56"},
    {"49793EBC79B3258F", "437540C8698F3CFA", "6FBF1CAFCFFD0556"},
    {"4FB05E1515AB73A7", "072D43A077075292", "2F22E49BAB7CA1AC"},
    {"49E95D6D4CA229BF", "02FE55778117F12A", "5A6B612CC26CCE4A"},
    {"018310DC409B26D6", "1D9D5C5018F728C2", "5F4C038ED12B2E41"},
    {"1C587F1C13924FEF", "305532286D6F295A", "63FAC0D034D9F793"},
};

TEST(DesTest, KnownAnswersEncipherAndDecipher) {
  for (const KnownAnswer& v : kKnownAnswers) {
    SCOPED_TRACE(std::string(v.key) + " " + v.plaintext);
    const Des des(Block(v.key));
    EXPECT_EQ(des.Encipher(Block(v.plaintext)), Block(v.ciphertext));
    EXPECT_EQ(des.Decipher(Block(v.ciphertext)), Block(v.plaintext));
  }
}

TEST(DesTest, KeyParityBitsAreIgnored) {
  // 133457799BBCDFF1 with every low (parity) bit flipped.
  const Des des(Block("123556789ABDDEF0"));
  EXPECT_EQ(des.Encipher(Block("0123456789ABCDEF")), Block("85E813540F0AB405"));
}

// CBC expectations computed with an independent DES (OpenSSL) under the key "12345678":
// full blocks in CBC with a zero vector, the partial rest XORed with the encipherment of
// the last ciphertext block.
TEST(DesCbcTest, ChainsBlocksAndCombinesThePartialRest) {
  const std::string_view key = "12345678";
  Des::Block key_bytes{};
  std::copy(key.begin(), key.end(), key_bytes.begin());
  const Des cipher(key_bytes);

  struct Case {
    std::string_view plain;
    const char* expected;
  };
  const Case cases[] = {
      {"abc     ", "d041374218fd0baa"},
      {"abcdefghi", "94d4436bc3b5b69322"},
      {"0123456789abcdefXYZ", "8bb47a0cf0a9626d4419585c5f9e50e4b31336"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plain);
    const std::vector<std::uint8_t> in(c.plain.begin(), c.plain.end());
    EXPECT_EQ(DesCbcEncipher(cipher, in), FromHex(c.expected));
  }
}

TEST(DesCbcTest, ShortInputUsesTheZeroVectorAsTheLastBlock) {
  const Des des(Block("133457799BBCDFF1"));
  const Des::Block pad = des.Encipher(Des::Block{});
  const std::vector<std::uint8_t> in = {0x01, 0x02, 0x03};
  const std::vector<std::uint8_t> out = DesCbcEncipher(des, in);
  ASSERT_EQ(out.size(), 3U);
  for (std::size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i], in[i] ^ pad[i]);
  EXPECT_TRUE(DesCbcEncipher(des, {}).empty());
}

}  // namespace
}  // namespace pagora
