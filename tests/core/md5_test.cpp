/*
 * Checks that Md5Hex gives the known digests for the RFC 1321 suite, for runs of 'a' around the
 * 64-byte block and padding limits, and for three rounds of every byte value. It also checks that
 * the raw Md5Digest bytes, shown with HexUpper, match the same digest in uppercase.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/text_codec.hpp"

namespace vantrel {
namespace {

// The RFC 1321 test suite.
TEST(Md5, Rfc1321Suite) {
  // Each case pairs an input with its expected lowercase hex digest.
  const struct {
    const char* text;
    const char* hex;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  // The input is printed in quotes so that a failure on the empty string still shows clearly.
  for (const auto& c : cases) EXPECT_EQ(Md5Hex(c.text), c.hex) << '"' << c.text << '"';
}

// Lengths around the block and padding boundaries (55/56 bytes decide whether
// the length fits in the last block), checked against another implementation.
TEST(Md5, PaddingBoundaries) {
  // With 55 bytes, the 0x80 pad byte and the 8-byte length exactly fill one 64-byte block (55 + 1
  // + 8 = 64). At 56 they spill into a second block. The same holds at 119/120 for two blocks.
  const struct {
    std::size_t length;
    const char* hex;
  } cases[] = {
      {55, "ef1772b6dff9a122358552954ad0df65"},  {56, "3b0c8ac703f828b04c6c197006d17218"},
      {63, "b06521f39153d618550606be297466d5"},  {64, "014842d480b571495a4a0363793f7367"},
      {65, "c743a45e0d2e6a95cb859adae0248435"},  {119, "8a7bd0732ed6a28ce75f6dabc90e1613"},
      {120, "5f61c0ccad4cac44c75ff505e1f1e537"}, {127, "020406e1d05cdc2aa287641f7ae2cc39"},
      {128, "e510683b3f5ffe4093d021808bc6ff70"}, {1000, "cabe45dcc9ae5b66ba86600cca6b8ba8"},
  };
  for (const auto& c : cases) EXPECT_EQ(Md5Hex(std::string(c.length, 'a')), c.hex) << c.length;
}

TEST(Md5, EveryByteValueAndRawDigest) {
  // 3 × 256 = 768 bytes, which is exactly 12 blocks of 64, so the padding starts a block of its
  // own.
  std::vector<std::uint8_t> bytes;
  for (int round = 0; round < 3; ++round) {
    for (int b = 0; b < 256; ++b) bytes.push_back(static_cast<std::uint8_t>(b));
  }
  // Uses the pointer-and-length overload, so bytes above 0x7F and zero bytes are hashed as given.
  EXPECT_EQ(Md5Hex(bytes.data(), bytes.size()), "e6899eaaf06fd702f3ed3f988eb19362");
  const auto digest = Md5Digest("abc", 3);
  EXPECT_EQ(HexUpper(digest.data(), digest.size()), "900150983CD24FB0D6963F7D28E17F72");
}

}  // namespace
}  // namespace vantrel
