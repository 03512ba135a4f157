/*
 * Applies `SimpleEncrypt` with the System's random source and configured key, for callers that
 * hold secrets as strings; decrypted bytes are copied by range, so zero bytes survive.
 */
#include "protocol/stored_secret.h"

#include "core/system.h"
#include "protocol/simple_encrypt.h"

namespace drovan {

std::string encrypt_secret(ISystem& system, const std::string& secret) {
  return SimpleEncrypt(system.get_random_source()).encrypt(bytes_of(secret), system.get_configuration().key);
}

std::string decrypt_secret(ISystem& system, const std::string& stored) {
  const auto bytes = SimpleEncrypt(system.get_random_source()).decrypt(stored, system.get_configuration().key);
  return {bytes.begin(), bytes.end()};
}

}  // namespace drovan
