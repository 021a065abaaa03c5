/*
 * Checks that the Document parser accepts and refuses the same texts as the tree parser `parse`
 * and reads the same values, and that decoding into an existing value leaves nothing of that value
 * behind. `render` walks a Node back to wire-style text, and `same` compares a Node with a
 * boost::json::value down to the bits of each double. These helpers serve as the reference in the
 * parse tests. The decoding tests run `decodeInto`, `parseAndDecode` and `scanText` and compare
 * each against `decodeText` on the records Leaf and Tree, whose `fields` templates list each key
 * with its default or required status.
 */
#include <gtest/gtest.h>

#include <bit>
#include <map>
#include <optional>
#include <random>
#include <set>

#include "platform/Json.h"

namespace marlowick::json {
namespace {

// Walks a node back to compact JSON, for comparing what was parsed.
std::string render(Node node) {
  // The wire style sorts object keys, as the JsonTest renderings show, so rendering both sides
  // with it leaves member order out of the comparison.
  JsonWriter w(JsonStyle::wire());
  // The lambda takes itself as its first argument because a lambda cannot name itself, and this
  // lets it recurse into arrays and objects.
  auto put = [&w](auto& self, Node n) -> void {
    switch (n.kind()) {
      case NodeKind::null:
        w.null();
        break;
      case NodeKind::boolean:
        w.boolean(n.boolean());
        break;
      case NodeKind::int64:
        w.integer(n.int64());
        break;
      case NodeKind::uint64:
        w.unsignedInteger(n.uint64());
        break;
      case NodeKind::double_:
        w.number(n.double_());
        break;
      case NodeKind::string:
        w.string(n.string());
        break;
      case NodeKind::array:
        w.beginArray();
        for (Node e : n.elements()) self(self, e);
        w.endArray();
        break;
      case NodeKind::object:
        w.beginObject();
        // Members come back in text order, repeats included, so a repeated key is written once for
        // each time it appears.
        for (auto [key, value] : n.members()) {
          w.key(key);
          self(self, value);
        }
        w.endObject();
        break;
    }
  };
  // The lambda is handed itself to start the recursion at the root.
  put(put, node);
  return w.take();
}

TEST(JsonDocument, ReadsWhatTheTreeParserReads) {
  // The escapes sit at the start, in the middle and at the end of a run of over 14000 bytes, so
  // decoding an escape is tested far from the start of a string, in both a key and a value.
  const std::string longEscaped = "\\n" + std::string(9000, 'x') + "\\u00e9" + std::string(5000, 'y') + "\\\"";
  for (std::string text : {
           // The numbers cover every node kind: 18446744073709551615 fits only uint64, 1.5 and
           // 1e300 are doubles, and -0.0 must keep its sign through both parsers.
           std::string(R"({"a":[1,-2,18446744073709551615,1.5,1e300,-0.0,true,false,null],"b":{},"c":[]})"),
           std::string(R"([{"k\"ey":"v\\al","\u00e9":"\ud83d\ude00"},["",[[]]]])"),
           std::string(R"(  "top"  )"),
           "{\"" + longEscaped + "\":\"" + longEscaped + "\",\"plain\":\"" + std::string(10000, 'z') + "\"}",
       }) {
    // Only the first 80 bytes are traced, because the last text runs to tens of thousands of
    // bytes.
    SCOPED_TRACE(text.substr(0, 80));
    Document document;
    document.parse(text);
    // The Document's tree is rendered by hand, and the tree parser's value goes through encode,
    // both in the same style.
    EXPECT_EQ(render(document.root()), encode(parse(text), JsonStyle::wire()));
  }
}

TEST(JsonDocument, ARefusedTextIsRefusedAsByTheTreeParser) {
  // With 600 levels of nesting both parsers are expected to refuse, so both must enforce a depth
  // limit below that.
  const std::string deep = std::string(600, '[') + std::string(600, ']');
  // The texts are, in order: empty text, an unclosed object, a trailing comma, a comment, a raw
  // 0xff byte in a string, two top-level values, a leading zero, a raw control byte in a string
  // and a missing colon.
  for (std::string text : {std::string(""), std::string("{"), std::string("{\"a\":1,}"), std::string("// x\n{}"),
                           std::string("{\"a\":\"\xff\"}"), std::string("[1] [2]"), std::string("[01]"),
                           std::string("\"a\x01\""), std::string("{\"a\" 1}"), deep}) {
    SCOPED_TRACE(text.substr(0, 40));
    Document document;
    // Both parsers must fail with the same exception type, DecodeError, and not with some other
    // error.
    EXPECT_THROW(document.parse(text), DecodeError);
    EXPECT_THROW(parse(text), DecodeError);
  }
}

// Whether the document holds the tree parser's value: kinds, numbers to the
// last bit, member order.
bool same(Node node, const boost::json::value& value) {
  switch (node.kind()) {
    case NodeKind::null:
      return value.is_null();
    case NodeKind::boolean:
      return value.is_bool() && value.get_bool() == node.boolean();
    case NodeKind::int64:
      return value.is_int64() && value.get_int64() == node.int64();
    case NodeKind::uint64:
      return value.is_uint64() && value.get_uint64() == node.uint64();
    case NodeKind::double_:
      // Comparing bit patterns tells -0.0 from 0.0, which compare equal as doubles but differ in
      // the sign bit.
      return value.is_double() &&
             std::bit_cast<std::uint64_t>(value.get_double()) == std::bit_cast<std::uint64_t>(node.double_());
    case NodeKind::string:
      return value.is_string() && std::string_view(value.get_string()) == node.string();
    case NodeKind::array: {
      // Checking the size first keeps the `i++` index inside the tree array's bounds.
      if (!value.is_array() || value.get_array().size() != node.size()) return false;
      std::size_t i = 0;
      for (Node element : node.elements()) {
        if (!same(element, value.get_array()[i++])) return false;
      }
      return true;
    }
    case NodeKind::object: {
      // The tree keeps the last of repeated keys; the document keeps them all.
      if (!value.is_object()) return false;
      std::map<std::string_view, Node> last;
      // Collapsing repeats to their last value matches the tree: for `{"k":{...},"k":"again"}` the
      // map ends with one entry, "k" mapped to the string, just as the tree object does.
      for (auto [key, member] : node.members()) last.insert_or_assign(key, member);
      // Equal sizes, plus every tree key being found below, together prove the two key sets are
      // the same.
      if (last.size() != value.get_object().size()) return false;
      for (const auto& member : value.get_object()) {
        auto found = last.find(member.key());
        if (found == last.end() || !same(found->second, member.value())) return false;
      }
      return true;
    }
  }
  // Reached only for a kind the switch does not list.
  return false;
}

// Texts near the edges of the grammar, then thousands of small mutations of
// them: the document must accept exactly what the tree parser accepts and
// read the same values.
TEST(JsonDocument, AgreesWithTheTreeParserOnEveryText) {
  // The seeds cover integer bounds and one past them, doubles out of range, every escape, lone and
  // broken surrogates, UTF-8 that is overlong or a surrogate or past U+10FFFF, a repeated key, all
  // four whitespace bytes, a long string and broken literals and numbers.
  std::vector<std::string> seeds = {
      R"({"a":[1,-2,0,-0,18446744073709551615,18446744073709551616,-9223372036854775808,-9223372036854775809]})",
      R"([1.5,-0.0,1e300,1E+2,2.5e-3,1e400,-1e400,1e-400,0.1e1,123456789012345678901234567890])",
      R"(["\"\\\/\b\f\n\r\t","\u00e9\u00E9","\ud83d\ude00","\ud800","\udc00","\ud800\u0041","\u12"])",
      "[\"caf\xC3\xA9\",\"\xE2\x80\x94\",\"\xF0\x9F\x98\x80\",\"\xC0\xAF\",\"\xED\xA0\x80\",\"\xF4\x90\x80\x80\"]",
      R"({"k":{"n":null,"t":true,"f":false,"e":{},"l":[]},"k":"again"})",
      " \t\r\n[ 1 , { \"x\" : [ ] } ] \n",
      R"("plain text that is longer than eight bytes, in eight-byte words")",
      "[tru, nul, fals, 1., .5, 01, -, 1e, [1,], {\"a\":1,}]",
  };
  // These four seeds straddle 512 and 513 containers deep, so whichever side of the depth limit
  // each falls on, the two parsers must agree.
  seeds.push_back(std::string(512, '[') + std::string(512, ']'));
  seeds.push_back(std::string(513, '[') + std::string(513, ']'));
  // 511 arrays plus one object make 512 containers, while the next seed has 512 arrays plus an
  // object, making 513.
  seeds.push_back(std::string(511, '[') + "{\"a\":1}" + std::string(511, ']'));
  seeds.push_back(std::string(512, '[') + "{}" + std::string(512, ']'));

  // A fixed seed makes every run produce the same mutated texts, so a failure can be reproduced.
  std::mt19937 random(20260101);
  // The alphabet holds the grammar's punctuation, digits, the letters of the literals and
  // exponents, a raw control byte, DEL and bytes taken from multi-byte UTF-8 sequences.
  const std::string alphabet = "{}[]:,\"\\/ 0123456789-+.eEtrufalsn\x01\x7f\xC3\xA9\xF0\x80uD";
  std::vector<std::string> texts = seeds;
  for (const std::string& seed : seeds) {
    // 12 seeds with 400 mutants each give 4812 texts, counting the seeds themselves.
    for (int i = 0; i < 400; ++i) {
      std::string text = seed;
      int edits = 1 + static_cast<int>(random() % 3);
      // The loop stops once the text is empty, since `random() % text.size()` would then divide by
      // zero.
      for (int e = 0; e < edits && !text.empty(); ++e) {
        std::size_t at = random() % text.size();
        switch (random() % 4) {
          case 0:
            text[at] = alphabet[random() % alphabet.size()];
            break;
          case 1:
            text.insert(at, 1, alphabet[random() % alphabet.size()]);
            break;
          case 2:
            text.erase(at, 1);
            break;
          case 3:
            // Cutting the text at `at` leaves a truncated prefix, or an empty text when `at` is 0.
            text.resize(at);
            break;
        }
      }
      texts.push_back(std::move(text));
    }
  }
  int accepted = 0;
  for (const std::string& text : texts) {
    // The optional stays empty when the tree parser refuses the text.
    std::optional<boost::json::value> tree;
    try {
      tree = parse(text);
    } catch (const DecodeError&) {
    }
    Document document;
    try {
      document.parse(text);
      // Inside the try block, so an ASSERT failure ends the test rather than being caught as a
      // DecodeError.
      ASSERT_TRUE(tree) << "only the document accepts: " << text.substr(0, 200);
      ASSERT_TRUE(same(document.root(), *tree)) << text.substr(0, 200);
      ++accepted;
    } catch (const DecodeError&) {
      ASSERT_FALSE(tree) << "only the tree parser accepts: " << text.substr(0, 200);
    }
  }
  // Requiring over 300 of the 4812 texts to be accepted keeps the test from passing merely because
  // both parsers refuse everything.
  EXPECT_GT(accepted, 300);  // the mutations reach both sides of the grammar
}

TEST(JsonDocument, AReusedDocumentForgetsThePreviousText) {
  Document document;
  std::string first = R"({"a":"\n","b":[1,2,3]})";
  document.parse(first);
  std::string second = R"(["\t"])";
  document.parse(second);
  EXPECT_EQ(render(document.root()), R"(["\t"])");
  // A parse that fails partway must leave the document ready to parse again, as the next two lines
  // check.
  EXPECT_THROW(document.parse("[1,"), DecodeError);
  document.parse(first);
  EXPECT_EQ(render(document.root()), R"({"a":"\n","b":[1,2,3]})");
}

// `name` has no default, so it is required. `note` may be absent or null, `tags` is left out of
// encoding when empty, and `weight` falls back to 7.
struct Leaf {
  std::string name;
  std::optional<std::string> note;
  std::vector<std::string> tags;
  std::int64_t weight = 7;
  bool operator==(const Leaf&) const = default;
  template <class Fields>
  void fields(Fields& f) {
    f("name", name);
    f("note", note);
    f.omitEmpty("tags", tags);
    f("weight", weight, 7);
  }
};

// Only `leaves` is required. `crown` and `spare` may be null, and the last three fields fall back
// to empty when absent or null.
struct Tree {
  std::vector<Leaf> leaves;
  std::optional<Leaf> crown;
  std::optional<std::vector<Leaf>> spare;
  std::set<std::string> marks;
  std::map<std::string, std::int64_t> counts;
  std::vector<std::optional<std::string>> slots;
  bool operator==(const Tree&) const = default;
  template <class Fields>
  void fields(Fields& f) {
    f("leaves", leaves);
    f("crown", crown);
    f("spare", spare);
    f("marks", marks, {});
    f("counts", counts, {});
    f("slots", slots, {});
  }
};

// Decoding over an earlier value must give exactly what a fresh decoding
// gives: nothing of the earlier value may survive.
TEST(JsonDecodingOver, AnEarlierValueLeavesNoTrace) {
  const std::vector<std::string> documents = {
      R"({"leaves":[]})",
      R"({"leaves":[{"name":"a","note":"n","tags":["x","y"],"weight":3},{"name":"b"}],)"
      R"("crown":{"name":"c","note":"m"},"spare":[{"name":"s","tags":["t"]}],"marks":["p","q"],)"
      R"("counts":{"k":1,"l":2},"slots":["u",null,"v"]})",
      R"({"leaves":[{"name":"z","note":null,"tags":null,"weight":null}],"crown":null,"spare":[],)"
      R"("marks":[],"counts":{},"slots":[null]})",
      R"({"leaves":[{"name":"long name that does not fit a short string","weight":1}],"spare":null,"slots":null})",
  };
  // Every ordered pair is tried, each text after itself included, which makes 16 runs.
  for (const std::string& earlier : documents) {
    for (const std::string& later : documents) {
      SCOPED_TRACE(earlier + " then " + later);
      Document first;
      first.parse(earlier);
      Tree value;
      // This first decode fills `value`, so the second decode has to overwrite or clear every
      // field it set.
      decodeInto(first.root(), value);
      Document second;
      second.parse(later);
      decodeInto(second.root(), value);
      EXPECT_EQ(value, decodeText<Tree>(later));
    }
  }
}

TEST(JsonDecodingOver, KeysInAnyOrderRepeatedOrUnknown) {
  struct Case {
    const char* text;
    Leaf expected;
  };
  for (const Case& c : {
           Case{R"({"weight":2,"tags":["t"],"note":"n","name":"x"})", {"x", "n", {"t"}, 2}},
           Case{R"({"name":"x","name":"y"})", {"y", std::nullopt, {}, 7}},
           Case{R"({"other":{"name":"no"},"name":"x","more":[1]})", {"x", std::nullopt, {}, 7}},
           Case{R"({"note":"n","name":"x","note":null})", {"x", std::nullopt, {}, 7}},
       }) {
    SCOPED_TRACE(c.text);
    // Every field starts away from its default, so each one the text leaves out must be reset: in
    // the second case the missing weight has to go from 99 back to 7.
    Leaf over{"old", "old", {"old"}, 99};
    Document document;
    document.parse(c.text);
    decodeInto(document.root(), over);
    EXPECT_EQ(over, c.expected);
    EXPECT_EQ(decodeText<Leaf>(c.text), c.expected);
  }
}

// Decoding the lists while parsing (parseAndDecode), or only checking them
// (scanText), must end as parsing then decoding does: the same value over
// any earlier one, or the same first error; scanText sees every element.
TEST(JsonDecodingWhileParsing, EndsAsParsingThenDecoding) {
  const std::vector<std::string> earlier = {
      R"({"leaves":[]})",
      R"({"leaves":[{"name":"a","tags":["x"]},{"name":"b"},{"name":"c"}],"slots":["u",null,"v"]})",
  };
  const std::vector<std::string> texts = {
      earlier[1],
      R"({"leaves":[{"name":"a\/b","note":"n","weight":3}],"crown":{"name":"c"},"spare":[{"name":"s"}],)"
      R"("marks":["p"],"counts":{"k":1},"slots":[null]})",
      R"({"slots":[],"leaves":[{"name":"z"}],"other":[[1],{"name":"no"}]})",
      R"({"leaves":null})",
      R"({"leaves":5})",
      R"({"leaves":[1]})",
      R"({"slots":null,"leaves":[]})",
      R"({"crown":{"name":7},"leaves":[{"name":"a"},{"weight":1}]})",  // the first in the text counts
      R"({"leaves":[{"name":"a"},{"weight":1}],"crown":{"name":7}})",
      R"({"leaves":[{"weight":1}],"slots":[1,2)",  // syntax after decoding errors
      R"({"leaves":[{"name":"a"}],"leaves":[]})",  // repeated: the last counts
      R"({"leaves":[],"leaves":[{"name":"b"}]})",
      R"({"slots":[7],"leaves":[{"name":"a"}],"slots":["s"]})",
      R"({"leaves":[{"name":"a"}])",
      R"([{"leaves":[]}])",
      R"({})",
  };
  // `outcome` reduces each route to one string, either the value in store style or the error
  // message, so the three routes are compared as text.
  auto outcome = [](auto&& decode) -> std::string {
    try {
      Tree value = decode();
      return "value " + encode(value, JsonStyle::store());
    } catch (const DecodeError& error) {
      return std::string("error ") + error.what();
    }
  };
  for (const std::string& before : earlier) {
    for (const std::string& text : texts) {
      SCOPED_TRACE(before + " then " + text);
      std::string expected = outcome([&] {
        Tree value = decodeText<Tree>(before);
        Document document;
        document.parse(text);
        decodeInto(document.root(), value);
        return value;
      });
      EXPECT_EQ(outcome([&] {
                  Tree value = decodeText<Tree>(before);
                  Document document;
                  parseAndDecode(document, text, value);
                  return value;
                }),
                expected);
      std::vector<std::string> seen;
      std::string scanned = outcome([&] {
        Tree value = decodeText<Tree>(before);
        Document document;
        // The callback takes a key, an element and a third view it ignores. `if constexpr` is
        // needed because `slots` elements are optional strings, which have no `name`.
        scanText(document, text, value, [&](std::string_view key, const auto& element, std::string_view) {
          if constexpr (std::is_same_v<std::decay_t<decltype(element)>, Leaf>) {
            seen.push_back(std::string(key) + ":" + element.name);
          }
        });
        // scanText hands list elements to the callback instead of storing them, so both lists end
        // empty even when `before` had filled them.
        EXPECT_TRUE(value.leaves.empty() && value.slots.empty());
        return value;
      });
      // For a failing text, scanText must give the same first error, and the seen list is not
      // checked.
      if (expected.starts_with("error")) {
        EXPECT_EQ(scanned, expected);
        continue;
      }
      EXPECT_TRUE(scanned.starts_with("value")) << scanned;
      Document plain;
      plain.parse(text);
      // Texts with a repeated root key are skipped, since for them `seen` may not follow the last
      // occurrence.
      if (repeatsRootKey(plain.root())) continue;  // scanText's caller decodes such a text whole
      std::vector<std::string> names;
      // The leaves of a plain decode, in order, are what scanText must report. A `name` inside an
      // unknown key, as in "other", must not appear.
      for (const Leaf& leaf : decodeText<Tree>(text).leaves) names.push_back("leaves:" + leaf.name);
      EXPECT_EQ(seen, names);
    }
  }
}

// A record read by key lookup takes the last of repeated keys, as a record
// read member by member does.
struct Looked {
  std::string name;
  std::int64_t weight = 0;
  bool operator==(const Looked&) const = default;
  void encodeJson(JsonWriter&) const {}
  static void decodeJson(Decoder& d, Node v, Looked& into) {
    // FieldDecoder wraps the object and each call looks up its own key, unlike the `fields`
    // template, which visits members one by one.
    FieldDecoder f(d, d.object(v));
    f("name", into.name);
    f("weight", into.weight, 0);
  }
};

TEST(JsonDecodingOver, LookedUpFieldsTakeTheLastRepeatedKey) {
  // The first "name" is overwritten by the last, and "weight" keeps its value.
  EXPECT_EQ(decodeText<Looked>(R"({"name":"a","weight":1,"name":"b"})"), (Looked{"b", 1}));
  // "name" has no default, so leaving it out fails.
  EXPECT_THROW(decodeText<Looked>(R"({"weight":1})"), DecodeError);
}

}  // namespace
}  // namespace marlowick::json
