#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>

namespace vantrel {

// Raised when the system refuses to deliver random bytes; carries errno.
class RandomSourceError : public std::runtime_error {
 public:
  explicit RandomSourceError(std::uint32_t code);
  std::uint32_t code() const { return code_; }

 private:
  std::uint32_t code_;
};

// Cryptographic random bytes from the kernel (getrandom). Scope-bound, as its
// callers expect: construct, fill, drop.
class RandomSource {
 public:
  RandomSource();
  void fill(void* buffer, std::size_t n);
};

}  // namespace vantrel
