/*
 * Turns a pass phrase into a 16-byte RC4 key by taking its MD5 digest once, in the constructor.
 * Each Encipher call then runs RC4 from a fresh keystream, which is why Decipher is the same call.
 * The phrase comes from the environment when that is set, else from a generator. A value
 * enciphered under one phrase does not decipher under the other.
 */
#include "settings/password_cipher.hpp"

#include <cstdlib>
#include <cstring>
#include <exception>
#include <utility>

#include "core/text_codec.hpp"

namespace vantrel {

namespace {
// The built-in phrase: a control byte and ten letters, produced by a small
// generator so that the phrase never sits in the binary as a string.
std::string BuiltInPassPhrase() {
  std::string p;
  p.reserve(11);
  p.push_back(static_cast<char>(0x16));
  unsigned state = 0x2F6Bu;
  // Each letter is its base plus the state mod 26, where the state follows a 16-bit linear
  // congruential step; positions 0, 3, 6 and 9 take upper case.
  for (int i = 0; i < 10; ++i) {
    state = (state * 1103u + 12345u) & 0xFFFFu;
    const char base = (i % 3 == 0) ? 'A' : 'a';
    p.push_back(static_cast<char>(base + static_cast<char>(state % 26u)));
  }
  return p;
}
}  // namespace

void Rc4Apply(const std::uint8_t* key, std::size_t keyLength, std::uint8_t* buffer, std::size_t length) {
  // An empty key would make the modulo below divide by zero, so either empty input leaves the
  // buffer untouched.
  if (length == 0 || keyLength == 0) return;
  std::uint8_t s[256];
  for (int i = 0; i < 256; ++i) s[i] = static_cast<std::uint8_t>(i);
  std::uint8_t j = 0;
  for (int i = 0; i < 256; ++i) {
    j = static_cast<std::uint8_t>(j + s[i] + key[static_cast<std::size_t>(i) % keyLength]);
    std::swap(s[i], s[j]);
  }
  std::uint8_t a = 0;
  std::uint8_t b = 0;
  // The state restarts on every call, so each value is enciphered from the start of the keystream,
  // and equal plain bytes give equal enciphered bytes.
  for (std::size_t n = 0; n < length; ++n) {
    a = static_cast<std::uint8_t>(a + 1);
    b = static_cast<std::uint8_t>(b + s[a]);
    std::swap(s[a], s[b]);
    buffer[n] ^= s[static_cast<std::uint8_t>(s[a] + s[b])];
  }
}

PasswordCipher::PasswordCipher() : PasswordCipher(PassPhrase()) {}

PasswordCipher::PasswordCipher(std::string_view passPhrase) {
  try {
    const auto digest = Md5Digest(passPhrase.data(), passPhrase.size());
    std::memcpy(key_, digest.data(), sizeof key_);
    ready_ = true;
  } catch (const std::exception&) {
    ready_ = false;
  }
}

bool PasswordCipher::Encipher(std::uint8_t* buffer, std::size_t length) const {
  if (!ready_) return false;
  Rc4Apply(key_, sizeof key_, buffer, length);
  return true;
}

bool PasswordCipher::Decipher(std::uint8_t* buffer, std::size_t length) const { return Encipher(buffer, length); }

std::string PasswordCipher::PassPhrase() {
  const char* env = std::getenv("VANTREL_PASS_PHRASE");
  if (env != nullptr && env[0] != '\0') return env;
  return BuiltInPassPhrase();
}

}  // namespace vantrel
