#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace marlowick::unicode {

// Number of Unicode scalar values; not bytes, UTF-16 units or graphemes.
std::int64_t scalarCount(std::string_view utf8);

// The platform's white-space-and-newline set: tab, LF..CR, U+0085 and every
// space, line or paragraph separator (U+00A0, U+2028, U+3000...). U+200B and
// U+FEFF are not in it.
bool isWhitespaceOrNewline(char32_t scalar);
std::string trim(std::string_view utf8);
bool isBlank(std::string_view utf8);

// The platform's control-character set: categories Cc and Cf.
bool isControlOrFormat(char32_t scalar);
// Whether a person sees nothing of the scalar where it stands: the control
// and format characters and every default-ignorable code point (variation
// selectors, the combining grapheme joiner, the Hangul fillers...).
bool isInvisible(char32_t scalar);

// Text made from another, each of its bytes mapped to the bytes of the other
// that it stands for.
struct MappedText {
  std::string bytes;
  std::vector<std::pair<std::size_t, std::size_t>> origin;  // per byte: [begin, end) in the other text
};
// The text as a person reads it: without its invisible characters (bytes
// that are not UTF-8 kept).
MappedText withoutInvisible(std::string_view utf8);
// Such a text in compatibility form (NFKC), which reads fullwidth,
// mathematical and other look-alike forms as the letters, digits and signs
// they copy (no visible character folds into an invisible one). Each byte is
// mapped to the source of the part of `visible` it was folded from.
MappedText compatibilityFolded(const MappedText& visible);

// The text with every C0 and C1 control character and DEL written as an
// escape ("\n", "\t", "\r", else "\u001B"), and every byte that is not
// UTF-8 as "\xFF": safe to show on a terminal or to put in a log line.
std::string escapingControlCharacters(std::string_view utf8);
// The same, with every format character (Cf: bidirectional controls,
// zero-width and other invisible characters) escaped too, those above U+FFFF
// as their UTF-16 pair ("\uDB40\uDC01"): a line that quotes outside text
// shows it in the order it was written and hides no part of it.
std::string escapingControlAndFormatCharacters(std::string_view utf8);
// Text of several lines for a terminal: line feeds and tabs stay, every
// other control character, every format and other default-ignorable
// character (the bidirectional controls, zero-width characters, the soft
// hyphen, variation selectors, the Hangul fillers, tag characters...) and the
// line and paragraph separators U+2028 and U+2029 are escaped as above, so
// that none can hide, overwrite or reorder what a person reads.
std::string escapingTerminalControls(std::string_view utf8);

// Letters (L*) and numbers (N*) across Unicode.
bool isLetter(char32_t scalar);
bool isNumber(char32_t scalar);

// Decodes UTF-8 into scalars; malformed sequences become U+FFFD.
std::u32string toScalars(std::string_view utf8);
std::string fromScalars(std::u32string_view scalars);
// The bytes as UTF-8, each malformed sequence replaced by U+FFFD.
std::string toValidUTF8(std::string_view bytes);
// Whether the bytes are well-formed UTF-8 (no surrogates, nothing past U+10FFFF).
bool isValidUTF8(std::string_view utf8);

// User-perceived characters (extended grapheme clusters), each as UTF-8.
std::vector<std::string> graphemes(std::string_view utf8);

// Whether a scalar joins the user-perceived character before it (extending
// marks, spacing marks, zero-width joiner) or the one after it (prepended
// concatenation marks).
bool joinsPrevious(char32_t scalar);
bool joinsNext(char32_t scalar);

// Bytes of the longest prefix made of whole user-perceived characters that
// holds at most `maxScalars` scalars. Reads only as far as that prefix needs.
std::size_t graphemePrefixLength(std::string_view utf8, std::int64_t maxScalars);

// The first `count` user-perceived characters of the text, or all of it;
// never splits a character. Reads no further than it needs.
std::string_view leadingGraphemes(std::string_view utf8, std::size_t count);

// Tab and the space separators (Zs): white space within a line.
bool isHorizontalSpace(char32_t scalar);
std::string_view trimHorizontalSpace(std::string_view utf8);

// Only A-Z lowered, for protocol words (schemes, header names, month names).
std::string asciiLower(std::string_view text);
bool equalsIgnoringASCIICase(std::string_view a, std::string_view b);
// Without HTTP's optional white space (space and tab) at either end; the
// bytes in `alsoAtEnd` go from the end as well (a header line's CR LF).
std::string_view trimOptionalWhiteSpace(std::string_view text, std::string_view alsoAtEnd = {});

// Full Unicode lower-casing, locale independent.
std::string toLower(std::string_view utf8);

}  // namespace marlowick::unicode
