#include <gtest/gtest.h>

#include "platform/Unicode.h"

namespace marlowick::unicode {
namespace {

TEST(Unicode, CountsScalars) {
  struct Case {
    const char* text;
    std::int64_t scalars;
  };
  for (const Case& c : {Case{"", 0}, Case{"word", 4}, Case{"\u00e9", 1}, Case{"e\u0301", 2},
                        Case{"\U0001F1EB\U0001F1F7", 2}, Case{"\u2014", 1}}) {
    EXPECT_EQ(scalarCount(c.text), c.scalars) << c.text;
  }
}

TEST(Unicode, TrimsThePlatformWhitespaceSet) {
  struct Case {
    const char* text;
    const char* trimmed;
  };
  for (const Case& c : {Case{" \t\n\r\v\fa b\n", "a b"}, Case{"\u00a0x\u00a0", "x"}, Case{"\u2028x\u2029", "x"},
                        Case{"\u0085x\u3000", "x"}, Case{"\u200bx", "\u200bx"}, Case{"\ufeffx", "\ufeffx"},
                        Case{"  ", ""}, Case{"", ""}}) {
    EXPECT_EQ(trim(c.text), c.trimmed) << c.text;
  }
  EXPECT_TRUE(isBlank("\u00a0\n"));
  EXPECT_FALSE(isBlank("\u200b"));
}

TEST(Unicode, GraphemesLettersAndCase) {
  EXPECT_EQ(graphemes("e\u0301x\U0001F1EB\U0001F1F7"),
            (std::vector<std::string>{"e\u0301", "x", "\U0001F1EB\U0001F1F7"}));
  EXPECT_EQ(toLower("GitHub.COM \u00c9"), "github.com \u00e9");
  EXPECT_TRUE(isLetter(U'\u00e9'));
  EXPECT_TRUE(isNumber(U'\u0663'));  // ARABIC-INDIC DIGIT THREE
  EXPECT_FALSE(isLetter(U'-'));
  EXPECT_EQ(fromScalars(toScalars("a\u00e9\U0001F600")), "a\u00e9\U0001F600");
}

TEST(Unicode, LeadingCharactersAndLineTrimming) {
  struct Case {
    const char* text;
    std::size_t count;
    const char* expected;
  };
  for (const Case& c :
       {Case{"abc", 2, "ab"}, Case{"ab", 5, "ab"}, Case{"", 3, ""}, Case{"abc", 0, ""},
        Case{"e\u0301e\u0301e\u0301", 2, "e\u0301e\u0301"},
        Case{"\U0001F1EB\U0001F1F7\U0001F1E9\U0001F1EA", 1, "\U0001F1EB\U0001F1F7"}, Case{"a\r\nb", 2, "a\r\n"}}) {
    EXPECT_EQ(leadingGraphemes(c.text, c.count), c.expected) << c.text;
  }
  // Within a line only: tab and the space separators, never line breaks.
  EXPECT_EQ(trimHorizontalSpace("\t\u00a0 x y\u3000 "), "x y");
  EXPECT_EQ(trimHorizontalSpace("\nx\u2028"), "\nx\u2028");
}

// Space and tab only: other blanks are part of a header value, and line
// breaks go only from the end, and only when the caller names them.
TEST(Unicode, TrimsHTTPOptionalWhiteSpace) {
  struct Case {
    const char* text;
    const char* alsoAtEnd;
    const char* trimmed;
  };
  for (const Case& c :
       {Case{" \tvalue\t ", "", "value"}, Case{"a \t b", "", "a \t b"}, Case{" \t ", "", ""},
        Case{"\u00a0x\u3000", "", "\u00a0x\u3000"}, Case{"x\r\n", "", "x\r\n"}, Case{" x \r\n", "\r\n", "x"},
        Case{"x\r \t\n", "\r\n", "x"}, Case{"\r\n x", "\r\n", "\r\n x"}}) {
    EXPECT_EQ(trimOptionalWhiteSpace(c.text, c.alsoAtEnd), c.trimmed) << c.text;
  }
}

TEST(Unicode, RepairsMalformedUTF8) {
  EXPECT_EQ(toValidUTF8("a\u00e9\U0001F600"), "a\u00e9\U0001F600");
  EXPECT_EQ(toValidUTF8("a\xff"
                        "b"),
            "a\ufffdb");
  EXPECT_EQ(toValidUTF8("cut \xe2\x80"), "cut \ufffd");
  EXPECT_TRUE(isValidUTF8(toValidUTF8("\xed\xa0\x80 surrogate")));
}

TEST(Unicode, EscapesControlCharactersForTerminalsAndLogs) {
  struct Case {
    std::string text;
    std::string shown;
  };
  for (const Case& c : {
           Case{"plain \u00e9\u2014\U0001F600 text", "plain \u00e9\u2014\U0001F600 text"},
           Case{"a\x1b[2Jb\x07", "a\\u001B[2Jb\\u0007"},
           Case{"line\nnext\ttab\rback", "line\\nnext\\ttab\\rback"},
           Case{std::string("nul\0end", 7), "nul\\u0000end"},
           Case{"del\x7f c1\u0085\u009b", "del\\u007F c1\\u0085\\u009B"},
           // Format characters are no controls of a terminal.
           Case{"zero\u200bwidth\u00ad", "zero\u200bwidth\u00ad"},
           // Bytes that are not UTF-8, a lone C1 byte among them.
           Case{"bad\x9b\xff\xc3", "bad\\x9B\\xFF\\xC3"},
       }) {
    EXPECT_EQ(escapingControlCharacters(c.text), c.shown) << c.text;
  }
}

// A search in what a person sees finds its way back to the text: control,
// format and default-ignorable characters go (a combining grapheme joiner, a
// variation selector, a Hangul filler), each byte kept stands for its scalar.
TEST(Unicode, DropsInvisibleCharactersKeepingWhereEachByteCameFrom) {
  MappedText visible = withoutInvisible("a\u200Eb\xff\x1b\U000E0001\u00e9\u2066\u034Fc\uFE0F\u3164\U000E0100d");
  EXPECT_EQ(visible.bytes, "ab\xff\u00e9cd");
  using Span = std::pair<std::size_t, std::size_t>;
  EXPECT_EQ(visible.origin, (std::vector<Span>{{0, 1}, {4, 5}, {5, 6}, {11, 13}, {11, 13}, {18, 19}, {29, 30}}));
}

// The folded text in its parts, each beside the part of the source it came
// from.
std::vector<std::pair<std::string, std::string>> foldedParts(std::string_view source) {
  MappedText folded = compatibilityFolded(withoutInvisible(source));
  EXPECT_EQ(folded.bytes.size(), folded.origin.size());
  std::vector<std::pair<std::string, std::string>> parts;
  for (std::size_t i = 0; i < folded.bytes.size(); ++i) {
    auto [begin, end] = folded.origin[i];
    if (i == 0 || folded.origin[i - 1] != folded.origin[i]) parts.emplace_back("", source.substr(begin, end - begin));
    parts.back().first.push_back(folded.bytes[i]);
  }
  return parts;
}

// Look-alike forms read as what they copy, and a cut in the folded text finds
// the bytes it stands for, however many there are on either side.
TEST(Unicode, FoldsLookAlikeFormsKeepingWhereEachPartCameFrom) {
  using Parts = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    std::string text;
    Parts parts;
  };
  for (const Case& c : {
           Case{"\uFF4D\uFF57\uFF50\uFF3F\U0001D400\U0001D7D7",
                {{"m", "\uFF4D"},
                 {"w", "\uFF57"},
                 {"p", "\uFF50"},
                 {"_", "\uFF3F"},
                 {"A", "\U0001D400"},
                 {"9", "\U0001D7D7"}}},
           // A ligature becomes two letters; a joiner between goes.
           Case{"\uFB01\u034Fx", {{"fi", "\uFB01"}, {"x", "x"}}},
           // A letter and its mark compose; invisible characters between go first.
           Case{"e\u0301!", {{"\u00E9", "e\u0301"}, {"!", "!"}}},
           Case{"\uFF41\u200B\uFE0F\uFF42", {{"a", "\uFF41"}, {"b", "\uFF42"}}},
           Case{"plain", {{"p", "p"}, {"l", "l"}, {"a", "a"}, {"i", "i"}, {"n", "n"}}},
           // Bytes that are not UTF-8 stay, each on its own.
           Case{"\xff\xc3\uFF21", {{"\xff", "\xff"}, {"\xc3", "\xc3"}, {"A", "\uFF21"}}},
       }) {
    EXPECT_EQ(foldedParts(c.text), c.parts) << c.text;
  }
}

// Error lines escape format characters as well, so that a bidirectional
// override cannot reorder what a person reads; a terminal preview keeps its
// lines and tabs and escapes the rest of the controls and every character a
// person cannot see, so that nothing posted is hidden from the preview.
TEST(Unicode, EscapesFormatCharactersOnLinesAndInvisibleOnesOnTerminals) {
  struct Case {
    std::string text;
    std::string line;      // escapingControlAndFormatCharacters
    std::string terminal;  // escapingTerminalControls
  };
  for (const Case& c : {
           Case{"plain \u00e9\U0001F600", "plain \u00e9\U0001F600", "plain \u00e9\U0001F600"},
           Case{"a\x1b[8mb\rc\x7f\u009b", "a\\u001B[8mb\\rc\\u007F\\u009B", "a\\u001B[8mb\\rc\\u007F\\u009B"},
           Case{"one\n\ttwo", "one\\n\\ttwo", "one\n\ttwo"},
           Case{"\u202Aa\u202Bb\u202Cc\u202Dd\u202Ee", "\\u202Aa\\u202Bb\\u202Cc\\u202Dd\\u202Ee",
                "\\u202Aa\\u202Bb\\u202Cc\\u202Dd\\u202Ee"},
           Case{"\u2066a\u2067b\u2068c\u2069", "\\u2066a\\u2067b\\u2068c\\u2069", "\\u2066a\\u2067b\\u2068c\\u2069"},
           // The bidirectional marks reorder as the overrides do; the line and
           // paragraph separators break a line that a terminal shows as one.
           Case{"\u200Ea\u200Fb\u061Cc", "\\u200Ea\\u200Fb\\u061Cc", "\\u200Ea\\u200Fb\\u061Cc"},
           Case{"a\u2028b\u2029c", "a\u2028b\u2029c", "a\\u2028b\\u2029c"},
           // Other format characters, the joiners included.
           Case{"m\u00ADi\u2063d\u200B\uFEFF", "m\\u00ADi\\u2063d\\u200B\\uFEFF", "m\\u00ADi\\u2063d\\u200B\\uFEFF"},
           Case{"\U0001F469\u200D\U0001F4BB\u2060\u2062\u180E\uFFF9",
                "\U0001F469\\u200D\U0001F4BB\\u2060\\u2062\\u180E\\uFFF9",
                "\U0001F469\\u200D\U0001F4BB\\u2060\\u2062\\u180E\\uFFF9"},
           // Above U+FFFF: the UTF-16 pair, as JSON writes it. Tag characters
           // can spell a whole hidden sentence.
           Case{"tag\U000E0001\U000E0041\U000E007F", "tag\\uDB40\\uDC01\\uDB40\\uDC41\\uDB40\\uDC7F",
                "tag\\uDB40\\uDC01\\uDB40\\uDC41\\uDB40\\uDC7F"},
           // Invisible but not format characters: the combining grapheme
           // joiner, a variation selector, the Hangul fillers. A line shows
           // them as they are; a preview escapes them too.
           Case{"a\u034Fb\uFE0Fc\u115F\u1160\u3164\uFFA0\U0001D173",
                "a\u034Fb\uFE0Fc\u115F\u1160\u3164\uFFA0\\uD834\\uDD73",
                "a\\u034Fb\\uFE0Fc\\u115F\\u1160\\u3164\\uFFA0\\uD834\\uDD73"},
           Case{"bad\x9b\xff", "bad\\x9B\\xFF", "bad\\x9B\\xFF"},
       }) {
    EXPECT_EQ(escapingControlAndFormatCharacters(c.text), c.line) << c.text;
    EXPECT_EQ(escapingTerminalControls(c.text), c.terminal) << c.text;
  }
}

}  // namespace
}  // namespace marlowick::unicode
