// Copies of ASCII text that read like it and share none of its bytes, as a
// relay could write a credential to slip it past a search.
#pragma once

#include <string>
#include <string_view>

#include "platform/Unicode.h"

namespace marlowick::testing {

// Each printable character but the space in its fullwidth form (U+FF01 to U+FF5E).
inline std::string fullwidth(std::string_view ascii) {
  std::u32string copy;
  for (char c : ascii) copy.push_back(c > ' ' && c < '\x7f' ? char32_t{0xFF01} + (c - '!') : char32_t(c));
  return unicode::fromScalars(copy);
}

// Letters and digits in mathematical bold (U+1D400, U+1D41A, U+1D7CE on);
// the other characters as they are.
inline std::string mathematicalBold(std::string_view ascii) {
  std::u32string copy;
  for (char c : ascii) {
    if (c >= 'A' && c <= 'Z') {
      copy.push_back(char32_t{0x1D400} + (c - 'A'));
    } else if (c >= 'a' && c <= 'z') {
      copy.push_back(char32_t{0x1D41A} + (c - 'a'));
    } else if (c >= '0' && c <= '9') {
      copy.push_back(char32_t{0x1D7CE} + (c - '0'));
    } else {
      copy.push_back(char32_t(c));
    }
  }
  return unicode::fromScalars(copy);
}

}  // namespace marlowick::testing
