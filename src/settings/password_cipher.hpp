#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vantrel {

// Enciphers the stored stream password: RC4 keyed with the MD5 digest of an
// 11-byte pass phrase, one fresh keystream per stored value. Enciphering and
// deciphering are the same operation. This keeps the password out of plain
// sight in the store and in settings files; it is no protection against
// anyone who can read the program, which is why the store file is owner-only.
// Short-lived; user-interface thread.
class PasswordCipher {
 public:
  // Uses the pass phrase of PassPhrase().
  PasswordCipher();
  explicit PasswordCipher(std::string_view passPhrase);

  // Both change the buffer in place and return true; a length of 0 is fine.
  // When no key could be made (MD5 unavailable) they return false and leave
  // the buffer as it is, so the password travels as plain bytes.
  bool Encipher(std::uint8_t* buffer, std::size_t length) const;
  bool Decipher(std::uint8_t* buffer, std::size_t length) const;

  // The bytes of VANTREL_PASS_PHRASE when it is set and not empty, else the
  // built-in phrase.
  static std::string PassPhrase();

 private:
  bool ready_ = false;
  std::uint8_t key_[16] = {};
};

// RC4 over the buffer in place with a fresh keystream from `key`.
void Rc4Apply(const std::uint8_t* key, std::size_t keyLength, std::uint8_t* buffer, std::size_t length);

}  // namespace vantrel
