/*
 * Checks the MD5 and RC4 building blocks against fixed vectors, then checks that PasswordCipher
 * keys RC4 with the MD5 digest of its pass phrase. It also checks that each Encipher call starts
 * the keystream from the beginning and that Decipher undoes Encipher. The last test covers how the
 * default pass phrase is chosen between the built-in one and the VANTREL_PASS_PHRASE environment
 * variable, which is read anew on every call.
 */
#include "settings/password_cipher.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/text_codec.hpp"

namespace vantrel {
namespace {

// Turns a string of hex digit pairs into bytes, so "0a1b" gives {0x0a, 0x1b}. A trailing odd digit
// is dropped by the i + 1 bound, an empty string gives no bytes, and std::stoul throws on a pair
// that is not hex.
std::vector<std::uint8_t> FromHex(const std::string& hex) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return out;
}

TEST(Md5HexTest, Rfc1321Suite) {
  const std::vector<std::pair<std::string, std::string>> suite = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  // The input is streamed in quotes so that a failing case, including the empty string, is easy to
  // spot in the output.
  for (const auto& [input, digest] : suite) EXPECT_EQ(Md5Hex(input), digest) << '"' << input << '"';
}

// Keystream bytes of RFC 6229 (RC4 over zero bytes yields the keystream).
TEST(Rc4Test, Rfc6229Vectors) {
  struct Case {
    std::string key;
    std::size_t offset;
    std::string keystream;
  };
  const std::vector<Case> cases = {
      {"0102030405", 0, "b2396305f03dc027ccc3524a0a1118a8"},
      {"0102030405", 16, "6982944f18fc82d589c403a47a0d0919"},
      {"0102030405060708090a0b0c0d0e0f10", 0, "9ac7cc9a609d1ef7b2932899cde41b97"},
      {"0102030405060708090a0b0c0d0e0f10", 16, "5248c4959014126a6e8a84f11d1a9e1c"},
      {"0102030405060708090a0b0c0d0e0f10", 4096, "a36a4c301ae8ac13610ccbc12256cacc"},
  };
  for (const auto& c : cases) {
    const auto key = FromHex(c.key);
    // XOR with a zero buffer leaves the raw keystream, so the buffer runs from byte 0 through the
    // 16 bytes under test. For offset 4096 that is 4112 bytes, and only bytes 4096 to 4111 are
    // compared.
    std::vector<std::uint8_t> buffer(c.offset + 16, 0);
    // One call over the whole buffer keeps the keystream running on from the key setup, which is
    // what the offsets in the table assume.
    Rc4Apply(key.data(), key.size(), buffer.data(), buffer.size());
    EXPECT_EQ(std::vector<std::uint8_t>(buffer.begin() + static_cast<long>(c.offset), buffer.end()),
              FromHex(c.keystream))
        << c.key << " @" << c.offset;
  }
}

// The expected bytes are built by hand as RC4 over 40 bytes of 0x5A, keyed with the MD5 digest of
// the phrase. The cipher object must produce the same bytes.
TEST(PasswordCipherTest, KeyIsMd5OfThePassPhraseAndEveryValueStartsFresh) {
  const std::string phrase = "\x05Passphrase";
  const auto digest = Md5Digest(phrase.data(), phrase.size());
  std::vector<std::uint8_t> expected(40, 0x5A);
  Rc4Apply(digest.data(), digest.size(), expected.data(), expected.size());

  const PasswordCipher cipher(phrase);
  // The second round gives the same bytes as the first, so Encipher keeps no keystream position
  // between calls on one const object.
  for (int round = 0; round < 2; ++round) {
    std::vector<std::uint8_t> buffer(40, 0x5A);
    ASSERT_TRUE(cipher.Encipher(buffer.data(), buffer.size()));
    EXPECT_EQ(buffer, expected);
  }
}

TEST(PasswordCipherTest, DecipherUndoesEncipherForAnyLength) {
  // A default-built cipher takes its key from PassPhrase(), so the result depends on the
  // environment tested further below.
  const PasswordCipher cipher;
  // The loop includes length 0, where Encipher and Decipher must still succeed on an empty buffer.
  for (std::size_t length = 0; length <= 70; ++length) {
    std::vector<std::uint8_t> clear(length);
    // The bytes are i * 37 + 1 truncated to 8 bits, so for example i = 7 gives 260, stored as 4.
    for (std::size_t i = 0; i < length; ++i) clear[i] = static_cast<std::uint8_t>(i * 37 + 1);
    auto buffer = clear;
    ASSERT_TRUE(cipher.Encipher(buffer.data(), buffer.size()));
    // A change is only required from 4 bytes on. An empty buffer cannot differ from itself.
    if (length >= 4) {
      EXPECT_NE(buffer, clear) << length;
    }
    // RC4 is its own inverse, so running the same keystream again restores the clear bytes.
    ASSERT_TRUE(cipher.Decipher(buffer.data(), buffer.size()));
    EXPECT_EQ(buffer, clear) << length;
  }
}

TEST(PasswordCipherTest, BuiltInPhraseHasItsFormAndTheEnvironmentOverridesIt) {
  ::unsetenv("VANTREL_PASS_PHRASE");
  // With the variable unset, PassPhrase() returns the built-in phrase. Only its shape is checked:
  // 11 characters, a control character first and letters after it.
  const std::string builtIn = PasswordCipher::PassPhrase();
  ASSERT_EQ(builtIn.size(), 11u);
  EXPECT_TRUE(std::iscntrl(static_cast<unsigned char>(builtIn[0])));
  for (std::size_t i = 1; i < builtIn.size(); ++i) EXPECT_TRUE(std::isalpha(static_cast<unsigned char>(builtIn[i])));

  ::setenv("VANTREL_PASS_PHRASE", "another phrase", 1);
  // A set variable replaces the built-in phrase as a whole.
  EXPECT_EQ(PasswordCipher::PassPhrase(), "another phrase");
  std::vector<std::uint8_t> withEnv(8, 1);
  // The cipher is built while the variable is set, so its key comes from "another phrase". The
  // builtInBytes cipher below is built after the variable is removed.
  PasswordCipher().Encipher(withEnv.data(), withEnv.size());
  ::unsetenv("VANTREL_PASS_PHRASE");
  std::vector<std::uint8_t> builtInBytes(8, 1);
  PasswordCipher().Encipher(builtInBytes.data(), builtInBytes.size());
  // Different phrases give different keys, so the same 8 bytes of 1 encipher differently.
  EXPECT_NE(withEnv, builtInBytes);
  // Removing the variable brings the built-in phrase back, so the phrase is looked up on each call
  // and not kept from an earlier one.
  EXPECT_EQ(PasswordCipher::PassPhrase(), builtIn);
}

}  // namespace
}  // namespace vantrel
