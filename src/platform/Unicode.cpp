/*
 * Works on UTF-8 text through ICU: checks and repairs encoding, converts to and from scalars,
 * escapes controls for display, trims, splits graphemes and changes case. withoutInvisible and
 * compatibilityFolded produce MappedText, whose origin holds, for each output byte, the input byte
 * range it came from. Calling withoutInvisible on raw text and then compatibilityFolded on its
 * result gives folded text whose origins point into the raw text. Malformed sequences never stop
 * these functions: they become U+FFFD, "\xFF" escapes or bytes copied as they are, depending on
 * the function.
 */
#include "platform/Unicode.h"

#include <unicode/brkiter.h>
#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

namespace marlowick::unicode {

std::int64_t scalarCount(std::string_view utf8) {
  std::int64_t count = 0;
  // Counts the bytes that are not continuation bytes (10xxxxxx); this equals the scalar count only
  // for valid UTF-8.
  for (unsigned char c : utf8) count += (c & 0xC0) != 0x80;
  return count;
}

bool isWhitespaceOrNewline(char32_t scalar) {
  // Tab, LF through CR and NEL are controls that the separator categories below do not cover.
  if (scalar == U'\t' || (scalar >= 0x0A && scalar <= 0x0D) || scalar == 0x85) return true;
  auto type = u_charType(static_cast<UChar32>(scalar));
  return type == U_SPACE_SEPARATOR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
}

std::u32string toScalars(std::string_view utf8) {
  std::u32string out;
  // No more scalars than bytes, so the byte count is an upper bound.
  out.reserve(utf8.size());
  const auto* bytes = reinterpret_cast<const uint8_t*>(utf8.data());
  int32_t length = static_cast<int32_t>(utf8.size());
  for (int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    // U8_NEXT gives a negative value for a malformed sequence, which becomes U+FFFD.
    out.push_back(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
  }
  return out;
}

// Round trip through scalars: each malformed sequence comes back as U+FFFD.
std::string toValidUTF8(std::string_view bytes) { return fromScalars(toScalars(bytes)); }

bool isValidUTF8(std::string_view utf8) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(utf8.data());
  int32_t length = static_cast<int32_t>(utf8.size());
  for (int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    if (c < 0) return false;
  }
  return true;
}

namespace {

bool isControl(UChar32 c) { return u_charType(c) == U_CONTROL_CHAR; }

// The bidirectional marks, embeddings, overrides and isolates, and the line
// and paragraph separators: each can reorder the text around it on the line,
// or break a line where a terminal shows none.
bool reordersOrBreaksLine(UChar32 c) {
  auto type = u_charType(c);
  return u_hasBinaryProperty(c, UCHAR_BIDI_CONTROL) || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
}

void appendEscape(std::string& out, UChar32 c) {
  char escape[16];
  if (c == '\n') {
    out.append("\\n");
  } else if (c == '\t') {
    out.append("\\t");
  } else if (c == '\r') {
    out.append("\\r");
  } else if (c > 0xFFFF) {
    std::snprintf(escape, sizeof escape, "\\u%04X\\u%04X", static_cast<unsigned>(U16_LEAD(c)),
                  static_cast<unsigned>(U16_TRAIL(c)));
    out.append(escape);
  } else {
    std::snprintf(escape, sizeof escape, "\\u%04X", static_cast<unsigned>(c));
    out.append(escape);
  }
}

// Calls `each(c, begin, end)` for each scalar of the text and its bytes;
// `c` is negative for a malformed sequence.
template <class Each>
void forEachScalar(std::string_view utf8, Each each) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(utf8.data());
  int32_t length = static_cast<int32_t>(utf8.size());
  for (int32_t i = 0; i < length;) {
    int32_t start = i;
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    each(c, static_cast<std::size_t>(start), static_cast<std::size_t>(i));
  }
}

// The text with every scalar that `escaped` accepts written as an escape,
// and every byte that is not UTF-8 as "\xFF".
template <class Predicate>
std::string escapingWhere(std::string_view utf8, Predicate escaped) {
  std::string out;
  out.reserve(utf8.size());
  forEachScalar(utf8, [&](UChar32 c, std::size_t begin, std::size_t end) {
    // A negative scalar marks a malformed sequence spanning [begin, end).
    if (c < 0) {
      // A malformed sequence: each of its bytes shown on its own.
      for (std::size_t k = begin; k < end; ++k) {
        char escape[8];
        std::snprintf(escape, sizeof escape, "\\x%02X", static_cast<unsigned char>(utf8[k]));
        out.append(escape);
      }
    } else if (escaped(c)) {
      appendEscape(out, c);
    } else {
      out.append(utf8.substr(begin, end - begin));
    }
  });
  return out;
}

}  // namespace

std::string escapingControlCharacters(std::string_view utf8) { return escapingWhere(utf8, isControl); }

std::string escapingControlAndFormatCharacters(std::string_view utf8) {
  return escapingWhere(utf8, [](UChar32 c) { return isControlOrFormat(static_cast<char32_t>(c)); });
}

MappedText withoutInvisible(std::string_view utf8) {
  MappedText visible;
  // Malformed sequences are kept, because only a decoded scalar can be judged invisible.
  forEachScalar(utf8, [&](UChar32 c, std::size_t begin, std::size_t end) {
    if (c >= 0 && isInvisible(static_cast<char32_t>(c))) return;
    visible.bytes.append(utf8.substr(begin, end - begin));
    // One origin entry per kept byte, each the input range of the whole scalar that byte belongs
    // to.
    visible.origin.insert(visible.origin.end(), end - begin, {begin, end});
  });
  return visible;
}

MappedText compatibilityFolded(const MappedText& visible) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfkc = icu::Normalizer2::getNFKCInstance(status);
  // Any failure to get the normalizer or to normalize throws rather than returning partial text.
  if (U_FAILURE(status)) throw std::runtime_error("compatibility normalizer unavailable");
  std::string_view text = visible.bytes;
  MappedText folded;
  auto append = [&](std::string_view bytes, std::pair<std::size_t, std::size_t> source) {
    folded.bytes.append(bytes);
    // Every byte of a folded piece gets the same origin, so origin stays one entry per byte of
    // folded.bytes.
    folded.origin.insert(folded.origin.end(), bytes.size(), source);
  };
  // Text between two normalization boundaries folds on its own, and the
  // concatenation of the folded pieces is the folded text: each piece of the
  // result stands for one such segment.
  std::size_t start = 0;
  auto foldUpTo = [&](std::size_t end) {
    if (start == end) return;
    std::string piece;
    icu::StringByteSink<std::string> sink(&piece);
    nfkc->normalizeUTF8(0, icu::StringPiece(text.data() + start, static_cast<int32_t>(end - start)), sink, nullptr,
                        status);
    if (U_FAILURE(status)) throw std::runtime_error("text could not be normalized");
    // The piece maps to the range from the first source byte of its segment to the end of its last
    // one, whatever the lengths on each side.
    append(piece, {visible.origin[start].first, visible.origin[end - 1].second});
    start = end;
  };
  forEachScalar(text, [&](UChar32 c, std::size_t begin, std::size_t end) {
    // A scalar with no boundary before it joins the open segment. A boundary, or a malformed
    // sequence, first closes that segment.
    if (c >= 0 && !nfkc->hasBoundaryBefore(c)) return;
    foldUpTo(begin);
    if (c < 0) {
      // Bytes that are not UTF-8 stay as they are.
      for (std::size_t k = begin; k < end; ++k) append(text.substr(k, 1), visible.origin[k]);
      // Each malformed byte keeps its own origin, and the next segment starts after the sequence.
      start = end;
    }
  });
  // Folds the segment still open at the end of the text.
  foldUpTo(text.size());
  return folded;
}

std::string escapingTerminalControls(std::string_view utf8) {
  return escapingWhere(utf8, [](UChar32 c) {
    // Newline and tab stay literal; other controls, invisible scalars, bidi controls and the line
    // and paragraph separators are escaped.
    return c != '\n' && c != '\t' && (isInvisible(static_cast<char32_t>(c)) || reordersOrBreaksLine(c));
  });
}

std::string fromScalars(std::u32string_view scalars) {
  std::string out;
  out.reserve(scalars.size());
  for (char32_t c : scalars) {
    // Surrogates and values beyond U+10FFFF become U+FFFD, so the unchecked append below only ever
    // sees a valid scalar, which fits in four bytes.
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    uint8_t buffer[4];
    int32_t n = 0;
    U8_APPEND_UNSAFE(buffer, n, static_cast<UChar32>(c));
    out.append(reinterpret_cast<const char*>(buffer), n);
  }
  return out;
}

namespace {

// The text without the leading and trailing scalars that `drop` accepts.
template <class Predicate>
std::string_view trimWhere(std::string_view utf8, Predicate drop) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(utf8.data());
  int32_t length = static_cast<int32_t>(utf8.size());
  int32_t start = 0;
  while (start < length) {
    int32_t next = start;
    UChar32 c;
    U8_NEXT(bytes, next, length, c);
    // Trimming from either side stops at the first malformed sequence, which is never dropped.
    if (c < 0 || !drop(static_cast<char32_t>(c))) break;
    start = next;
  }
  int32_t end = length;
  // The backward scan stops at start, so a text made only of dropped scalars comes back empty.
  while (end > start) {
    int32_t previous = end;
    UChar32 c;
    U8_PREV(bytes, 0, previous, c);
    if (c < 0 || !drop(static_cast<char32_t>(c))) break;
    end = previous;
  }
  return utf8.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

}  // namespace

std::string trim(std::string_view utf8) { return std::string(trimWhere(utf8, isWhitespaceOrNewline)); }

bool isBlank(std::string_view utf8) { return trim(utf8).empty(); }

bool isControlOrFormat(char32_t scalar) {
  auto type = u_charType(static_cast<UChar32>(scalar));
  return type == U_CONTROL_CHAR || type == U_FORMAT_CHAR;
}

bool isInvisible(char32_t scalar) {
  return isControlOrFormat(scalar) ||
         u_hasBinaryProperty(static_cast<UChar32>(scalar), UCHAR_DEFAULT_IGNORABLE_CODE_POINT);
}

bool isLetter(char32_t scalar) { return (U_GET_GC_MASK(static_cast<UChar32>(scalar)) & U_GC_L_MASK) != 0; }

bool isNumber(char32_t scalar) { return (U_GET_GC_MASK(static_cast<UChar32>(scalar)) & U_GC_N_MASK) != 0; }

std::vector<std::string> graphemes(std::string_view utf8) {
  std::vector<std::string> out;
  // Empty text returns before any ICU object is made.
  if (utf8.empty()) return out;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status)) throw std::runtime_error("grapheme iterator unavailable");
  // The break iterator here works on a UTF-16 copy, and each piece is converted back to UTF-8.
  icu::UnicodeString text =
      icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
  it->setText(text);
  int32_t start = it->first();
  // first() is position 0, so each iteration takes the piece between two neighbouring boundaries.
  for (int32_t end = it->next(); end != icu::BreakIterator::DONE; start = end, end = it->next()) {
    std::string piece;
    text.tempSubStringBetween(start, end).toUTF8String(piece);
    out.push_back(std::move(piece));
  }
  return out;
}

bool joinsPrevious(char32_t scalar) {
  auto kind = u_getIntPropertyValue(static_cast<UChar32>(scalar), UCHAR_GRAPHEME_CLUSTER_BREAK);
  // Scalars that the grapheme rules attach to the scalar before them.
  return kind == U_GCB_EXTEND || kind == U_GCB_SPACING_MARK || kind == U_GCB_ZWJ;
}

bool joinsNext(char32_t scalar) {
  return u_getIntPropertyValue(static_cast<UChar32>(scalar), UCHAR_GRAPHEME_CLUSTER_BREAK) == U_GCB_PREPEND;
}

namespace {

// Calls `take(end)` with each grapheme boundary's byte offset after 0, in
// order, until it returns false. Reads no further than it is asked to.
template <class Take>
void forEachGraphemeEnd(std::string_view utf8, Take take) {
  UErrorCode status = U_ZERO_ERROR;
  // The UText reads the UTF-8 bytes in place and is closed when the function leaves.
  std::unique_ptr<UText, decltype(&utext_close)> text(
      utext_openUTF8(nullptr, utf8.data(), static_cast<int64_t>(utf8.size()), &status), &utext_close);
  std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  // One status carries the open, the iterator creation and setText, so the single check below
  // covers all three.
  if (U_SUCCESS(status)) it->setText(text.get(), status);
  if (U_FAILURE(status)) throw std::runtime_error("grapheme iterator unavailable");
  // Over UTF-8 text the iterator's positions are byte offsets, and nothing is copied.
  for (std::int32_t end = it->following(0); end != icu::BreakIterator::DONE; end = it->next()) {
    if (!take(static_cast<std::size_t>(end))) return;
  }
}

}  // namespace

// The longest prefix of whole graphemes holding at most maxScalars scalars. For "e" plus a
// combining acute, then "x", a limit of 1 gives 0 bytes and a limit of 2 gives 3 bytes.
std::size_t graphemePrefixLength(std::string_view utf8, std::int64_t maxScalars) {
  if (utf8.empty() || maxScalars <= 0) return 0;
  std::size_t taken = 0;
  std::int64_t scalars = 0;
  forEachGraphemeEnd(utf8, [&](std::size_t end) {
    scalars += scalarCount(utf8.substr(taken, end - taken));
    // The grapheme that would pass the limit is left out, and reading stops there.
    if (scalars > maxScalars) return false;
    taken = end;
    return true;
  });
  return taken;
}

std::string_view leadingGraphemes(std::string_view utf8, std::size_t count) {
  // Each character takes at least one byte.
  if (utf8.size() <= count) return utf8;
  std::size_t taken = 0, end = 0;
  if (count > 0) {
    forEachGraphemeEnd(utf8, [&](std::size_t next) {
      end = next;
      // Stops right after the count-th boundary, whose offset is then end.
      return ++taken < count;
    });
  }
  return utf8.substr(0, end);
}

bool isHorizontalSpace(char32_t scalar) {
  return scalar == U'\t' || u_charType(static_cast<UChar32>(scalar)) == U_SPACE_SEPARATOR;
}

std::string_view trimHorizontalSpace(std::string_view utf8) { return trimWhere(utf8, isHorizontalSpace); }

std::string toLower(std::string_view utf8) {
  icu::UnicodeString text =
      icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
  // Root-locale full case mapping, which can change the byte length.
  text.toLower(icu::Locale::getRoot());
  std::string out;
  text.toUTF8String(out);
  return out;
}

std::string asciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool equalsIgnoringASCIICase(std::string_view a, std::string_view b) {
  // Comparing sizes first skips both copies when the lengths differ.
  return a.size() == b.size() && asciiLower(a) == asciiLower(b);
}

std::string_view trimOptionalWhiteSpace(std::string_view text, std::string_view alsoAtEnd) {
  auto isSpaceOrTab = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && isSpaceOrTab(text.front())) text.remove_prefix(1);
  // Characters of alsoAtEnd are removed only from the end, mixed freely with spaces and tabs: "a
  // ;\t" with ";" gives "a".
  while (!text.empty() && (isSpaceOrTab(text.back()) || alsoAtEnd.find(text.back()) != std::string_view::npos)) {
    text.remove_suffix(1);
  }
  return text;
}

}  // namespace marlowick::unicode
