#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vantrel {

// Enciphers the stored stream password: RC4 keyed with the MD5 digest of an
// 11-byte pass phrase, one fresh keystream per stored value. Enciphering and
// deciphering are the same operation. Short-lived; user-interface thread.
class PasswordCipher {
 public:
  // Uses the pass phrase of PassPhrase().
  PasswordCipher();
  explicit PasswordCipher(std::string_view passPhrase);

  // Both change the buffer in place and return true; a length of 0 is fine.
  bool Encipher(std::uint8_t* buffer, std::size_t length) const;
  bool Decipher(std::uint8_t* buffer, std::size_t length) const;

  // The bytes of VANTREL_PASS_PHRASE when it is set and not empty, else the
  // built-in phrase.
  static std::string PassPhrase();

 private:
  std::uint8_t key_[16];
};

// RC4 over the buffer in place with a fresh keystream from `key`.
void Rc4Apply(const std::uint8_t* key, std::size_t keyLength, std::uint8_t* buffer, std::size_t length);

}  // namespace vantrel
