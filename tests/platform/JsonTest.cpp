#include <gtest/gtest.h>

#include <limits>

#include "platform/Json.h"

namespace marlowick::json {
namespace {

enum class Color { red, darkBlue };
std::span<const EnumName<Color>> enumNames(Color) {
  static constexpr EnumName<Color> kNames[] = {{Color::red, "red"}, {Color::darkBlue, "dark_blue"}};
  return kNames;
}

struct Inner {
  std::string path;
  std::vector<std::string> tags;
  bool operator==(const Inner&) const = default;
  template <class Fields>
  void fields(Fields& f) {
    f("path", path);
    f.omitEmpty("tags", tags);
  }
};

struct Sample {
  std::string zeta;
  std::int64_t count = 0;
  std::optional<std::string> note;
  Color color = Color::red;
  Timestamp at;
  Inner inner;
  std::vector<Inner> more;
  double ratio = 0;
  bool operator==(const Sample&) const = default;
  template <class Fields>
  void fields(Fields& f) {
    f("zeta", zeta);
    f("count", count, 0);
    f("note", note);
    f("color", color, Color::red);
    f("at", at);
    f("inner", inner);
    f("more", more, {});
    f("ratio", ratio, 0.0);
  }
};

Sample sample() {
  Sample s;
  s.zeta = "a/b";
  s.count = 3;
  s.color = Color::darkBlue;
  s.at = timestamp::fromUnixSeconds(std::int64_t{978307260});  // 2001-01-01T00:01:00Z
  s.inner = {"x/y", {"t"}};
  s.more = {{"m", {}}};
  s.ratio = 0.5;
  return s;
}

TEST(JsonRenderings, OneValueInEveryForm) {
  Sample s = sample();
  EXPECT_EQ(encode(s, JsonStyle::store()),
            R"({"zeta":"a\/b","count":3,"color":"dark_blue","at":"2001-01-01T00:01:00Z",)"
            R"("inner":{"path":"x\/y","tags":["t"]},"more":[{"path":"m"}],"ratio":0.5})");
  EXPECT_EQ(encode(s, JsonStyle::mcp()),
            R"({"zeta":"a\/b","count":3,"color":"dark_blue","at":60,)"
            R"("inner":{"path":"x\/y","tags":["t"]},"more":[{"path":"m"}],"ratio":0.5})");
  EXPECT_EQ(encode(s, JsonStyle::wire()),
            R"({"at":"2001-01-01T00:01:00Z","color":"dark_blue","count":3,)"
            R"("inner":{"path":"x/y","tags":["t"]},"more":[{"path":"m"}],"ratio":0.5,"zeta":"a/b"})");
  EXPECT_EQ(encode(s, JsonStyle::cli()),
            "{\n"
            "  \"at\" : \"2001-01-01T00:01:00Z\",\n"
            "  \"color\" : \"dark_blue\",\n"
            "  \"count\" : 3,\n"
            "  \"inner\" : {\n"
            "    \"path\" : \"x\\/y\",\n"
            "    \"tags\" : [\n"
            "      \"t\"\n"
            "    ]\n"
            "  },\n"
            "  \"more\" : [\n"
            "    {\n"
            "      \"path\" : \"m\"\n"
            "    }\n"
            "  ],\n"
            "  \"ratio\" : 0.5,\n"
            "  \"zeta\" : \"a\\/b\"\n"
            "}");
}

TEST(JsonRenderings, SlashEscapingBelongsToTheRendering) {
  struct Case {
    JsonStyle style;
    const char* expected;
  };
  for (const Case& c : {Case{JsonStyle::store(), R"("a\/b")"}, Case{JsonStyle::cli(), R"("a\/b")"},
                        Case{JsonStyle::mcp(), R"("a\/b")"}, Case{JsonStyle::wire(), R"("a/b")"}}) {
    EXPECT_EQ(encode(std::string("a/b"), c.style), c.expected);
  }
}

TEST(JsonRenderings, SortsKeysAtEveryDepthAndEmptyContainersStayCompact) {
  auto v = parse(R"({"b":{"z":1,"a":[{"y":true,"x":null}]},"a":[],"c":{}})");
  EXPECT_EQ(encode(v, JsonStyle::wire()), R"({"a":[],"b":{"a":[{"x":null,"y":true}],"z":1},"c":{}})");
  EXPECT_EQ(encode(v, JsonStyle::cli()),
            "{\n  \"a\" : [],\n  \"b\" : {\n    \"a\" : [\n      {\n        \"x\" : null,\n"
            "        \"y\" : true\n      }\n    ],\n    \"z\" : 1\n  },\n  \"c\" : {}\n}");
  EXPECT_EQ(encode(v, JsonStyle::store()), R"({"b":{"z":1,"a":[{"y":true,"x":null}]},"a":[],"c":{}})");
}

TEST(JsonRenderings, StringEscapes) {
  EXPECT_EQ(encode(std::string("q\"\\\n\r\t\b\f\x01\x1f é"), JsonStyle::store()),
            R"("q\"\\\n\r\t\b\f\u0001\u001f é")");
  // Bytes that are not UTF-8 never reach the output as such.
  EXPECT_EQ(encode(std::string("a\xff" "b\xc3"), JsonStyle::store()), "\"a\xEF\xBF\xBD" "b\xEF\xBF\xBD\"");
}

TEST(JsonNumbers, IntegersNeverPassThroughADouble) {
  for (const char* text : {"9223372036854775807", "-9223372036854775808", "18446744073709551615", "0"}) {
    EXPECT_EQ(encode(parse(text), JsonStyle::store()), text);
  }
  EXPECT_EQ(decodeText<std::int64_t>("9223372036854775807"), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(decodeText<std::uint64_t>("18446744073709551615"), std::numeric_limits<std::uint64_t>::max());
}

TEST(JsonNumbers, DoublesInShortestForm) {
  struct Case {
    double value;
    const char* text;
  };
  for (const Case& c : {Case{787000000.0, "787000000"}, Case{0.1, "0.1"}, Case{-2.5, "-2.5"},
                        Case{787000000.123, "787000000.123"}, Case{1e300, "1e+300"},
                        Case{0.0001, "0.0001"}, Case{0.00001, "1e-05"}, Case{9007199254740992.0, "9.007199254740992e+15"}}) {
    EXPECT_EQ(encode(c.value, JsonStyle::mcp()), c.text);
    EXPECT_EQ(decodeText<double>(c.text), c.value);
  }
  EXPECT_THROW(encode(std::numeric_limits<double>::quiet_NaN(), JsonStyle::mcp()), EncodeError);
}

TEST(JsonNumbers, IntegerFieldsTakeOnlyExactIntegersInRange) {
  struct Case {
    const char* text;
    bool accepted;
  };
  for (const Case& c : {Case{"2", true}, Case{"2.0", true}, Case{"1e3", true}, Case{"-0", true},
                        Case{"2.5", false}, Case{"\"2\"", false}, Case{"9223372036854775808", false},
                        Case{"1e19", false}, Case{"true", false}}) {
    SCOPED_TRACE(c.text);
    if (c.accepted) {
      EXPECT_NO_THROW(decodeText<std::int64_t>(c.text));
    } else {
      EXPECT_THROW(decodeText<std::int64_t>(c.text), DecodeError);
    }
  }
  EXPECT_THROW(decodeText<std::uint64_t>("-1"), DecodeError);
  EXPECT_THROW(decodeText<std::int32_t>("2147483648"), DecodeError);
}

TEST(JsonDecoding, DefaultsOptionalsAndUnknownKeys) {
  auto s = decodeText<Sample>(
      R"({"zeta":"z","count":null,"note":null,"at":"2001-01-01T00:00:00Z","inner":{"path":"p"},"extra":[1]})");
  EXPECT_EQ(s.count, 0);
  EXPECT_FALSE(s.note);
  EXPECT_EQ(s.color, Color::red);
  EXPECT_TRUE(s.more.empty());
  EXPECT_TRUE(s.inner.tags.empty());
  EXPECT_EQ(decodeText<Sample>(encode(sample(), JsonStyle::store())), sample());
}

TEST(JsonDecoding, FailuresNameTheKeyPath) {
  struct Case {
    const char* text;
    const char* fragment;
  };
  const std::string base = R"("zeta":"z","at":"2001-01-01T00:00:00Z","inner":{"path":"p"})";
  for (const Case& c : {
           Case{R"({"at":"2001-01-01T00:00:00Z","inner":{"path":"p"}})", "zeta: missing required key"},
           Case{R"({"zeta":null,"at":"2001-01-01T00:00:00Z","inner":{"path":"p"}})", "zeta: required value is null"},
           Case{R"({"zeta":1,"at":"2001-01-01T00:00:00Z","inner":{"path":"p"}})", "zeta: expected a string"},
           Case{R"({"zeta":"z","at":"2001-01-01T00:00:00Z","inner":{"path":"p"},"more":[{"path":"m"},{}]})",
                "more[1].path: missing required key"},
           Case{R"({"zeta":"z","at":"2001-01-01T00:00:00Z","inner":{"path":"p"},"color":"blue"})",
                "color: cannot initialize from invalid value \"blue\""},
           Case{R"({"zeta":"z","at":"2001-01-01T00:00:00.5Z","inner":{"path":"p"}})", "at: Expected date string"},
       }) {
    SCOPED_TRACE(c.text);
    try {
      decodeText<Sample>(c.text);
      ADD_FAILURE() << "decoded";
    } catch (const DecodeError& error) {
      EXPECT_NE(std::string(error.what()).find(c.fragment), std::string::npos) << error.what();
    }
  }
}

TEST(JsonDecoding, RejectsMalformedText) {
  for (const char* text : {"", "{", "{\"a\":1,}", "// x\n{}", "{\"a\":\"\xff\"}", "[1] [2]"}) {
    EXPECT_THROW(parse(text), DecodeError) << text;
  }
}

}  // namespace
}  // namespace marlowick::json
