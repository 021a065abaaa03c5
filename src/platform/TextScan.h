#pragma once

// Word-at-a-time scanning of JSON string text and UTF-8 checks, shared by the
// writer and the document parser.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace marlowick::json::scan {

inline constexpr std::uint64_t kOnes = 0x0101010101010101;
inline constexpr std::uint64_t kHighBits = 0x8080808080808080;

// Marks the zero bytes of `word`. A borrow can also mark bytes above a marked
// one, never below it, so only the lowest mark is to be trusted.
constexpr std::uint64_t zeroBytes(std::uint64_t word) { return (word - kOnes) & ~word & kHighBits; }

// Marks the bytes that end a plain run of string text, lowest mark exact:
// controls, non-ASCII, the quote, the backslash and `also` (eight copies of
// one more byte to stop at; eight quotes for none).
constexpr std::uint64_t specialBytes(std::uint64_t word, std::uint64_t also) {
  // Below 0x20 the subtraction sets the high bit; non-ASCII bytes have it already.
  return (((word - 0x20 * kOnes) | word) & kHighBits) | zeroBytes(word ^ ('"' * kOnes)) |
         zeroBytes(word ^ ('\\' * kOnes)) | zeroBytes(word ^ also);
}

// Words hold their first byte in the lowest bits on any machine, so that
// shifts and bit counts mean the same everywhere.
inline std::uint64_t load8(const char* bytes) {
  std::uint64_t word;
  std::memcpy(&word, bytes, 8);
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
  return word;
}

inline void store8(char* bytes, std::uint64_t word) {
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
  std::memcpy(bytes, &word, 8);
}

inline std::size_t firstMarked(std::uint64_t marks) { return static_cast<std::size_t>(std::countr_zero(marks)) / 8; }

// How many bytes at the front of [text, end) are plain string text (no
// control, non-ASCII, quote or backslash byte), in steps of 16 bytes while the
// rest holds 16 more; the caller finishes the last few. Zero-cost to inline.
[[gnu::always_inline]] inline const char* skipPlainBlocks(const char* text, const char* end) {
#ifdef __SSE2__
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i space = _mm_set1_epi8(0x20);
  while (end - text >= 16) {
    __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text));
    // A signed comparison puts non-ASCII bytes below the space, with the controls.
    __m128i stops = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(block, quote), _mm_cmpeq_epi8(block, backslash)),
                                 _mm_cmplt_epi8(block, space));
    if (int mask = _mm_movemask_epi8(stops)) return text + std::countr_zero(static_cast<unsigned>(mask));
    text += 16;
  }
#else
  while (end - text >= 8) {
    if (std::uint64_t marks = specialBytes(load8(text), '"' * kOnes)) return text + firstMarked(marks);
    text += 8;
  }
#endif
  return text;
}

// Length of the valid UTF-8 sequence at the front of `text`, or 0 when it is
// malformed (overlong, a surrogate, beyond U+10FFFF, cut short).
inline std::size_t validSequence(const char* text, std::size_t size) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(0);
  std::size_t length;
  char32_t minimum;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, minimum = 0x10000;
  } else {
    return 0;
  }
  if (length > size) return 0;
  char32_t scalar = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    scalar = (scalar << 6) | (byte(i) & 0x3F);
  }
  if (scalar < minimum || scalar > 0x10FFFF || (scalar >= 0xD800 && scalar <= 0xDFFF)) return 0;
  return length;
}

}  // namespace marlowick::json::scan
