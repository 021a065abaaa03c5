#include <gtest/gtest.h>

#include <map>
#include <set>

#include "platform/Json.h"

namespace marlowick::json {
namespace {

// Walks a node back to compact JSON, for comparing what was parsed.
std::string render(Node node) {
  JsonWriter w(JsonStyle::wire());
  auto put = [&w](auto& self, Node n) -> void {
    switch (n.kind()) {
      case NodeKind::null: w.null(); break;
      case NodeKind::boolean: w.boolean(n.boolean()); break;
      case NodeKind::int64: w.integer(n.int64()); break;
      case NodeKind::uint64: w.unsignedInteger(n.uint64()); break;
      case NodeKind::double_: w.number(n.double_()); break;
      case NodeKind::string: w.string(n.string()); break;
      case NodeKind::array:
        w.beginArray();
        for (Node e : n.elements()) self(self, e);
        w.endArray();
        break;
      case NodeKind::object:
        w.beginObject();
        for (auto [key, value] : n.members()) {
          w.key(key);
          self(self, value);
        }
        w.endObject();
        break;
    }
  };
  put(put, node);
  return w.take();
}

TEST(JsonDocument, ReadsWhatTheTreeParserReads) {
  const std::string longEscaped = "\\n" + std::string(9000, 'x') + "\\u00e9" + std::string(5000, 'y') + "\\\"";
  for (std::string text : {
           std::string(R"({"a":[1,-2,18446744073709551615,1.5,1e300,-0.0,true,false,null],"b":{},"c":[]})"),
           std::string(R"([{"k\"ey":"v\\al","\u00e9":"\ud83d\ude00"},["",[[]]]])"),
           std::string(R"(  "top"  )"),
           "{\"" + longEscaped + "\":\"" + longEscaped + "\",\"plain\":\"" + std::string(10000, 'z') + "\"}",
       }) {
    SCOPED_TRACE(text.substr(0, 80));
    Document document;
    document.parse(text);
    EXPECT_EQ(render(document.root()), encode(parse(text), JsonStyle::wire()));
  }
}

TEST(JsonDocument, ARefusedTextIsRefusedAsByTheTreeParser) {
  const std::string deep = std::string(600, '[') + std::string(600, ']');
  for (std::string text : {std::string(""), std::string("{"), std::string("{\"a\":1,}"), std::string("// x\n{}"),
                           std::string("{\"a\":\"\xff\"}"), std::string("[1] [2]"), std::string("[01]"),
                           std::string("\"a\x01\""), std::string("{\"a\" 1}"), deep}) {
    SCOPED_TRACE(text.substr(0, 40));
    Document document;
    EXPECT_THROW(document.parse(text), DecodeError);
    EXPECT_THROW(parse(text), DecodeError);
  }
}

TEST(JsonDocument, AReusedDocumentForgetsThePreviousText) {
  Document document;
  std::string first = R"({"a":"\n","b":[1,2,3]})";
  document.parse(first);
  std::string second = R"(["\t"])";
  document.parse(second);
  EXPECT_EQ(render(document.root()), R"(["\t"])");
  EXPECT_THROW(document.parse("[1,"), DecodeError);
  document.parse(first);
  EXPECT_EQ(render(document.root()), R"({"a":"\n","b":[1,2,3]})");
}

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
  for (const std::string& earlier : documents) {
    for (const std::string& later : documents) {
      SCOPED_TRACE(earlier + " then " + later);
      Document first;
      first.parse(earlier);
      Tree value;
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
    Leaf over{"old", "old", {"old"}, 99};
    Document document;
    document.parse(c.text);
    decodeInto(document.root(), over);
    EXPECT_EQ(over, c.expected);
    EXPECT_EQ(decodeText<Leaf>(c.text), c.expected);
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
    FieldDecoder f(d, d.object(v));
    f("name", into.name);
    f("weight", into.weight, 0);
  }
};

TEST(JsonDecodingOver, LookedUpFieldsTakeTheLastRepeatedKey) {
  EXPECT_EQ(decodeText<Looked>(R"({"name":"a","weight":1,"name":"b"})"), (Looked{"b", 1}));
  EXPECT_THROW(decodeText<Looked>(R"({"weight":1})"), DecodeError);
}

}  // namespace
}  // namespace marlowick::json
