/*
 * Hashes bytes with OpenSSL's SHA-256 and makes random UUIDs with libuuid, giving both as hex
 * text.
 */
#include "platform/Crypto.h"

#include <openssl/evp.h>
#include <uuid/uuid.h>

#include <stdexcept>
#include <string>

namespace marlowick::crypto {

std::string sha256Hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 digest failed");
  }
  static constexpr char kHex[] = "0123456789abcdef";
  // Each byte becomes two digits, high nibble first: 0xA7 gives "a7", so 32 digest bytes give 64
  // characters.
  std::string out(length * 2, '0');
  for (unsigned int i = 0; i < length; ++i) {
    out[2 * i] = kHex[digest[i] >> 4];
    out[2 * i + 1] = kHex[digest[i] & 0xF];
  }
  return out;
}

std::string newUUID() {
  uuid_t id;
  uuid_generate_random(id);
  // 36 characters plus the terminator.
  char text[37];
  uuid_unparse_upper(id, text);
  return text;
}

std::string newUUIDHex() {
  uuid_t id;
  // Makes its own UUID, independent of any earlier newUUID.
  uuid_generate_random(id);
  char text[37];
  uuid_unparse_lower(id, text);
  std::string hex(text);
  std::erase(hex, '-');
  return hex;
}

}  // namespace marlowick::crypto
