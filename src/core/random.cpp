/*
 * Hands out random bytes from OpenSSL's generator, which the constructor first feeds from
 * /dev/urandom; if the full seed cannot be read, the process ends.
 */
#include "core/random.h"

#include <exception>

#include <openssl/err.h>
#include <openssl/rand.h>

#include "core/error.h"
#include "core/logging.h"

namespace drovan {

Random::Random() {
  constexpr int seed_size = 32;
  RAND_poll();
  if (RAND_load_file("/dev/urandom", seed_size) != seed_size) {
    SYLVAN_LOG(fatal, crypto_error::urandom_read_failed);
    std::terminate();
  }
}

std::vector<unsigned char> Random::get_bytes(std::uint16_t count) const {
  std::vector<unsigned char> bytes(count);
  get_bytes_internal(bytes.data(), count);
  return bytes;
}

unsigned char Random::get_byte() const {
  unsigned char byte = 0;
  get_bytes_internal(&byte, 1);
  return byte;
}

void Random::get_bytes_internal(unsigned char* buffer, std::uint16_t count) const {
  // Returns only once the buffer is filled: a failed try is logged with OpenSSL's reason and made
  // again, so callers get no failure to check.
  while (RAND_bytes(buffer, count) != 1) {
    char reason[149];
    ERR_error_string_n(ERR_get_error(), reason, sizeof reason);
    SYLVAN_LOG(warning, crypto_error::weak_random_number, reason);
  }
}

}  // namespace drovan
