#pragma once

#include <string>
#include <string_view>

namespace marlowick::crypto {

// Lower-case hexadecimal SHA-256 of the bytes.
std::string sha256Hex(std::string_view bytes);

// A random UUID in its 36-character form with upper-case hex digits.
std::string newUUID();
// The same UUID's 32 hexadecimal digits, lower-case, without hyphens.
std::string newUUIDHex();

}  // namespace marlowick::crypto
