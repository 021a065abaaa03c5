#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "mcp/ToolArguments.h"
#include "mcp/ToolHandler.h"
#include "platform/Json.h"

namespace marlowick::MarlowickMCP {
namespace {

using boost::json::value;

value toValue(const std::string& text) { return value(text); }
value toValue(std::int64_t number) { return value(number); }
value toValue(bool flag) { return value(flag); }
template <class T>
value toValue(const std::optional<T>& maybe) {
  // An empty optional becomes JSON null, so null in the table means the reader produced no value.
  return maybe ? toValue(*maybe) : value(nullptr);
}
value toValue(const std::vector<std::string>& texts) {
  boost::json::array out;
  for (const auto& text : texts) out.emplace_back(text);
  return out;
}
// The ending reason is written out through toString, the same text the reader accepts, such as
// review.
value toValue(std::optional<EndingReason> reason) { return reason ? value(toString(*reason)) : value(nullptr); }
value toValue(const std::optional<Ask>& ask) { return ask ? render(*ask) : value(nullptr); }
value toValue(const std::vector<Todo>& todos) {
  boost::json::array out;
  for (const auto& todo : todos) {
    out.push_back(boost::json::object{{"id", todo.id},
                                      {"description", todo.description},
                                      {"acceptance", todo.acceptance},
                                      {"stage", todo.stage ? value(*todo.stage) : value(nullptr)},
                                      {"owner", toString(todo.owner)},
                                      {"status", toString(todo.status)},
                                      {"revision", todo.revision}});
  }
  return out;
}

using Reader = std::function<value(const Arguments&)>;

// One field of type T read as a tool's field list reads it.
template <class T>
T readField(std::string_view key, const Arguments& arguments) {
  T member{};
  ArgumentReader reader(arguments);
  // Passing no form arguments reads the member in the plain form of its type.
  reader(key, member);
  return member;
}

Reader text = [](const Arguments& a) { return toValue(string("k", a)); };
Reader whole = [](const Arguments& a) { return toValue(integer("k", a)); };
Reader requiredFlag = [](const Arguments& a) { return toValue(flag("k", a)); };
Reader maybeText = [](const Arguments& a) { return toValue(optionalString("k", a)); };
Reader maybeWhole = [](const Arguments& a) { return toValue(optionalInteger("k", a)); };
// With fallback false, a missing flag or one that is not a boolean reads as false, never as a
// refusal.
Reader maybeFlag = [](const Arguments& a) { return toValue(flagOr("k", a, false)); };
Reader texts = [](const Arguments& a) { return toValue(stringList("k", a)); };
// Only the exact status names are accepted; a name with different capitals is refused.
Reader todoStatus = [](const Arguments& a) { return value(toString(enumeration<TodoStatus>("k", a))); };
Reader reason = [](const Arguments& a) { return toValue(optionalEnumeration<EndingReason>("reason", a)); };
Reader askReader = [](const Arguments& a) { return toValue(readField<std::optional<Ask>>("ask", a)); };
Reader todos = [](const Arguments& a) {
  return toValue(marlowick::todos(readField<std::vector<TodoInput>>("todos", a)));
};

// Marks a case that must be refused, and is also the exact text the McpError must carry.
constexpr std::string_view kInvalid = "Invalid params";

struct Case {
  const char* label;
  Reader read;
  const char* arguments;
  std::string_view expected;  // JSON text of the value read, or kInvalid
};

TEST(ToolArgumentsTest, ReadersAcceptRefuseAndDefaultAsTheTableSays) {
  const Case cases[] = {
      {"text", text, R"({"k":"abc"})", R"("abc")"},
      {"text of blanks is not trimmed", text, R"({"k":"   "})", R"("   ")"},
      {"empty text", text, R"({"k":""})", kInvalid},
      {"missing text", text, R"({})", kInvalid},
      {"null text", text, R"({"k":null})", kInvalid},
      {"number as text", text, R"({"k":5})", kInvalid},

      {"whole number", whole, R"({"k":2})", "2"},
      {"2.0 reads as 2", whole, R"({"k":2.0})", "2"},
      {"largest whole number", whole, R"({"k":9223372036854775807})", "9223372036854775807"},
      {"fraction", whole, R"({"k":2.5})", kInvalid},
      {"string of digits", whole, R"({"k":"2"})", kInvalid},
      {"beyond 64 bits", whole, R"({"k":1e19})", kInvalid},
      {"missing number", whole, R"({})", kInvalid},

      {"flag", requiredFlag, R"({"k":false})", "false"},
      {"flag as string", requiredFlag, R"({"k":"true"})", kInvalid},
      {"missing flag", requiredFlag, R"({})", kInvalid},

      {"optional empty text", maybeText, R"({"k":""})", R"("")"},
      {"optional text of wrong type", maybeText, R"({"k":5})", "null"},
      {"optional whole 4.0", maybeWhole, R"({"k":4.0})", "4"},
      {"optional whole as digits", maybeWhole, R"({"k":"4"})", "null"},
      {"optional whole fraction", maybeWhole, R"({"k":4.5})", "null"},
      {"optional flag", maybeFlag, R"({"k":true})", "true"},
      {"optional flag as string", maybeFlag, R"({"k":"true"})", "false"},
      {"optional flag missing", maybeFlag, R"({})", "false"},

      {"evidence", texts, R"({"k":["a","b/c"]})", R"(["a","b/c"])"},
      {"evidence with a number", texts, R"({"k":["a",1]})", "[]"},
      {"evidence as text", texts, R"({"k":"a"})", "[]"},
      {"evidence missing", texts, R"({})", "[]"},

      {"todo status", todoStatus, R"({"k":"in_progress"})", R"("in_progress")"},
      {"todo status capitalised", todoStatus, R"({"k":"Completed"})", kInvalid},
      {"todo status missing", todoStatus, R"({})", kInvalid},

      {"reason missing", reason, R"({})", "null"},
      {"reason", reason, R"({"reason":"review"})", R"("review")"},
      {"reason null", reason, R"({"reason":null})", kInvalid},
      {"reason unknown", reason, R"({"reason":"done"})", kInvalid},
      {"reason of wrong type", reason, R"({"reason":3})", kInvalid},

      {"ask missing", askReader, R"({})", "null"},
      {"ask", askReader, R"({"ask":{"text":" Q? ","kind":"decide","options":["a"," b "],"where":"https://x/y"}})",
       R"({"text":" Q? ","kind":"decide","options":["a"," b "],"where":"https://x/y"})"},
      {"ask with empty text is the store's to refuse", askReader, R"({"ask":{"text":"","kind":"check"}})",
       R"({"text":"","kind":"check"})"},
      {"ask null", askReader, R"({"ask":null})", kInvalid},
      {"ask empty", askReader, R"({"ask":{}})", kInvalid},
      {"ask as array", askReader, R"({"ask":[]})", kInvalid},
      {"ask with an unknown key", askReader, R"({"ask":{"text":"Q?","kind":"decide","question":"x"}})", kInvalid},
      {"ask kind capitalised", askReader, R"({"ask":{"text":"Q?","kind":"Decide"}})", kInvalid},
      {"ask without text", askReader, R"({"ask":{"kind":"unblock"}})", kInvalid},
      {"ask options with a number", askReader, R"({"ask":{"text":"Q?","kind":"decide","options":["a",1]}})", kInvalid},
      {"ask where of wrong type", askReader, R"({"ask":{"text":"Q?","kind":"check","where":5}})", kInvalid},

      {"todos", todos,
       R"({"todos":[{"id":"A","description":"d"},{"id":"B","description":"e","acceptance":"ok","stage":"s","owner":"human"}]})",
       R"([{"id":"A","description":"d","acceptance":"","stage":null,"owner":"agent","status":"pending","revision":0},
           {"id":"B","description":"e","acceptance":"ok","stage":"s","owner":"human","status":"pending","revision":0}])"},
      {"todo fields of wrong type", todos, R"({"todos":[{"id":"A","description":"d","acceptance":5,"stage":7}]})",
       R"([{"id":"A","description":"d","acceptance":"","stage":null,"owner":"agent","status":"pending","revision":0}])"},
      {"todo with a key of its own", todos, R"({"todos":[{"id":"A","description":"d","priority":1}]})",
       R"([{"id":"A","description":"d","acceptance":"","stage":null,"owner":"agent","status":"pending","revision":0}])"},
      {"todos empty", todos, R"({"todos":[]})", kInvalid},
      {"todos missing", todos, R"({})", kInvalid},
      {"todo item not an object", todos, R"({"todos":["A"]})", kInvalid},
      {"todo without description", todos, R"({"todos":[{"id":"A","description":"d"},{"id":"B"}]})", kInvalid},
      {"todo owner capitalised", todos, R"({"todos":[{"id":"A","description":"d","owner":"Human"}]})", kInvalid},
      {"todo owner null", todos, R"({"todos":[{"id":"A","description":"d","owner":null}]})", kInvalid},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const Arguments arguments = json::parse(c.arguments).as_object();
    // The read must throw McpError with exactly this text; any other exception leaves the catch
    // and fails the test.
    if (c.expected == kInvalid) {
      try {
        c.read(arguments);
        ADD_FAILURE() << "read without refusal";
      } catch (const McpError& error) {
        EXPECT_STREQ(error.what(), "Invalid params");
      }
      continue;
    }
    EXPECT_EQ(c.read(arguments), json::parse(c.expected));
  }
}

// A field list with each declaration form whose reading differs from its
// member type's plain reader.
struct Forms {
  // The default 7 shows whether the reader wrote this member; Listing::unread must leave it as it
  // is.
  std::optional<std::int64_t> unread = 7;
  std::vector<std::string> unlisted;
  Deferred<std::string> later;
  bool flagOrFalse = true;
  std::optional<std::string> needed;
  std::string maybeEmpty;
  std::optional<std::string> maybeEmptyOrNone;

  template <class Fields>
  void fields(Fields& f) {
    f("unread", unread, Listing::unread);
    f("unlisted", unlisted, Listing::unlisted);
    f("later", later);
    // The fallback false is what a non-boolean or missing value reads as, while Listing::required
    // only marks the field as required where it is listed.
    f("flagOrFalse", flagOrFalse, false, Listing::required);
    // kReadRequired makes an optional member read as required, so it is refused when missing or
    // empty.
    f("needed", needed, kReadRequired);
    // kEmptyAllowed lets an empty string through but still requires the key.
    f("maybeEmpty", maybeEmpty, kEmptyAllowed);
    f("maybeEmptyOrNone", maybeEmptyOrNone, kEmptyAllowed);
  }
};

// The forms read from `arguments`, which must outlive them.
Forms readForms(const Arguments& arguments) {
  // readForms passes the reader itself as the Fields object, so each f(...) call in fields()
  // becomes one read.
  Forms forms;
  ArgumentReader reader(arguments);
  forms.fields(reader);
  return forms;
}

TEST(ToolArgumentsTest, AFieldListReadsEachFormAsDeclared) {
  const Arguments given = json::parse(R"({"unread":1,"unlisted":["a"],"later":"t","flagOrFalse":"true","needed":"n",
                                          "maybeEmpty":"","maybeEmptyOrNone":""})")
                              .as_object();
  Forms forms = readForms(given);
  // The argument gives 1, yet the member keeps 7.
  EXPECT_EQ(forms.unread, 7) << "listed for the client, never read";
  EXPECT_EQ(forms.unlisted, std::vector<std::string>{"a"}) << "left out of the schema, read all the same";
  // The deferred value is looked up only when read() is called.
  EXPECT_EQ(forms.later.read(), "t");
  EXPECT_FALSE(forms.flagOrFalse) << "a flag that is not a JSON boolean reads as its fallback";
  EXPECT_EQ(forms.needed, "n");
  EXPECT_EQ(forms.maybeEmpty, "");
  EXPECT_EQ(forms.maybeEmptyOrNone, "");

  const Arguments withoutLater = json::parse(R"({"needed":"n","maybeEmpty":"x","maybeEmptyOrNone":"y"})").as_object();
  forms = readForms(withoutLater);
  EXPECT_THROW(forms.later.read(), McpError) << "a deferred argument fails only when the tool reads it";
  // Leaving out either kEmptyAllowed member makes the whole read throw.
  for (const char* missing : {R"({"needed":"n","maybeEmpty":"x"})", R"({"needed":"n","maybeEmptyOrNone":"y"})"}) {
    EXPECT_THROW(readForms(json::parse(missing).as_object()), McpError)
        << "an empty string is allowed, a missing one is not: " << missing;
  }
  // needed is refused both when it is missing and when it is empty, as a required string is.
  for (const char* needless :
       {R"({"maybeEmpty":"x","maybeEmptyOrNone":"y"})", R"({"needed":"","maybeEmpty":"x","maybeEmptyOrNone":"y"})"}) {
    EXPECT_THROW(readForms(json::parse(needless).as_object()), McpError)
        << "an optional member read as required takes its type's required form: " << needless;
  }
}

}  // namespace
}  // namespace marlowick::MarlowickMCP
