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

// A search in what a person sees finds its way back to the text.
TEST(Unicode, DropsControlAndFormatCharactersKeepingWhereEachByteCameFrom) {
  VisibleText visible = withoutControlOrFormat("a\u200Eb\xff\x1b\U000E0001\u00e9\u2066");
  EXPECT_EQ(visible.bytes, "ab\xff\u00e9");
  EXPECT_EQ(visible.origin, (std::vector<std::size_t>{0, 4, 5, 11, 12}));
}

// Error lines escape format characters as well, so that a bidirectional
// override cannot reorder what a person reads; a terminal preview keeps its
// lines and tabs and escapes the rest of the controls and the overrides.
TEST(Unicode, EscapesFormatCharactersOnLinesAndOverridesOnTerminals) {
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
           // Other format characters: escaped on a line, harmless in a preview
           // (a joiner holds an emoji sequence together).
           Case{"m\u200Ei\u00ADd\u2063\u200B\uFEFF", "m\\u200Ei\\u00ADd\\u2063\\u200B\\uFEFF",
                "m\u200Ei\u00ADd\u2063\u200B\uFEFF"},
           Case{"\U0001F469\u200D\U0001F4BB", "\U0001F469\\u200D\U0001F4BB", "\U0001F469\u200D\U0001F4BB"},
           // Above U+FFFF: the UTF-16 pair, as JSON writes it.
           Case{"tag\U000E0001\U000E0041\U000E007F", "tag\\uDB40\\uDC01\\uDB40\\uDC41\\uDB40\\uDC7F",
                "tag\U000E0001\U000E0041\U000E007F"},
           Case{"bad\x9b\xff", "bad\\x9B\\xFF", "bad\\x9B\\xFF"},
       }) {
    EXPECT_EQ(escapingControlAndFormatCharacters(c.text), c.line) << c.text;
    EXPECT_EQ(escapingTerminalControls(c.text), c.terminal) << c.text;
  }
}

}  // namespace
}  // namespace marlowick::unicode
