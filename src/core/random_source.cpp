/*
 * Draws kernel random bytes through getrandom: construction probes one byte without blocking so an
 * unusable source throws early, and fill loops until all n bytes are written.
 */
#include "core/random_source.hpp"

#include <sys/random.h>

#include <cerrno>
#include <string>

namespace vantrel {

RandomSourceError::RandomSourceError(std::uint32_t code)
    : std::runtime_error("random source failed: " + std::to_string(code)), code_(code) {}

RandomSource::RandomSource() {
  unsigned char probe = 0;
  // EAGAIN only means the pool is not yet ready, which a blocking fill then waits out.
  if (::getrandom(&probe, 1, GRND_NONBLOCK) < 0 && errno != EAGAIN) throw RandomSourceError(errno);
}

void RandomSource::fill(void* buffer, std::size_t n) {
  auto* p = static_cast<unsigned char*>(buffer);
  while (n > 0) {
    const ssize_t got = ::getrandom(p, n, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw RandomSourceError(errno);
    }
    p += got;
    n -= static_cast<std::size_t>(got);
  }
}

}  // namespace vantrel
