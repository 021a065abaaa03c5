#include <gtest/gtest.h>

#include "core/model/Ask.h"
#include "core/model/ModelTesting.h"
#include "core/model/StoreError.h"

namespace marlowick {
namespace {

using modeltest::repeat;

constexpr const char* kEmpty = "ask.text must say what you need from the person";
constexpr const char* kTextTooLong = "ask.text must be at most 280 characters";
constexpr const char* kTooManyOptions = "ask.options allows at most 4 choices";
constexpr const char* kOptionTooLong = "each ask option must be at most 80 characters";
constexpr const char* kWhereTooLong = "ask.where must be at most 200 characters";

struct LimitCase {
  const char* name;
  Ask ask;
  const char* message;  // null: passes
};

// "界" is three bytes and "é" two, "🇫🇷" two scalars and "e\u0301" two: limits count scalars only.
const LimitCase kLimitCases[] = {
    {"blank text fails first even with many options",
     {" \n\t\u3000", AskKind::decide, {"a", "b", "c", "d", "e"}},
     kEmpty},
    {"280 three-byte scalars", {repeat("界", 280), AskKind::check}, nullptr},
    {"281 three-byte scalars", {repeat("界", 281), AskKind::check}, kTextTooLong},
    {"surrounding blanks do not count", {" \n" + repeat("界", 280) + "\u00a0\t", AskKind::check}, nullptr},
    {"140 flags are 280 scalars", {repeat("🇫🇷", 140), AskKind::check}, nullptr},
    {"a decomposed accent counts twice", {repeat("a", 279) + "e\u0301", AskKind::check}, kTextTooLong},
    {"four options", {"Pick?", AskKind::decide, {"a", "b", "c", "d"}}, nullptr},
    {"five options, one blank", {"Pick?", AskKind::decide, {"a", " ", "b", "c", "d"}}, nullptr},
    {"five options fail before an over-long one",
     {"Pick?", AskKind::decide, {"a", "b", "c", "d", repeat("x", 81)}},
     kTooManyOptions},
    {"option of 80 two-byte scalars", {"Pick?", AskKind::decide, {repeat("é", 80)}}, nullptr},
    {"option of 81", {"Pick?", AskKind::decide, {"ok", repeat("é", 81)}}, kOptionTooLong},
    {"padded option of 80", {"Pick?", AskKind::decide, {"  " + repeat("é", 80) + "\n"}}, nullptr},
    {"location of 200", {"Look", AskKind::check, {}, repeat("界", 200)}, nullptr},
    {"location of 201", {"Look", AskKind::check, {}, repeat("界", 201)}, kWhereTooLong},
    {"blank location", {"Look", AskKind::check, {}, " \r\n "}, nullptr},
    {"long text wins over too many options",
     {repeat("a", 281), AskKind::decide, {"1", "2", "3", "4", "5"}},
     kTextTooLong},
    {"too many options win over long location",
     {"Pick?", AskKind::decide, {"1", "2", "3", "4", "5"}, repeat("w", 201)},
     kTooManyOptions},
    {"long option wins over long location",
     {"Pick?", AskKind::decide, {repeat("o", 81)}, repeat("w", 201)},
     kOptionTooLong},
};

TEST(AskValidated, LimitsAndCheckOrder) {
  for (const LimitCase& c : kLimitCases) {
    SCOPED_TRACE(c.name);
    if (!c.message) {
      EXPECT_NO_THROW(c.ask.validated());
      continue;
    }
    try {
      c.ask.validated();
      ADD_FAILURE() << "expected a refusal";
    } catch (const StoreError& error) {
      EXPECT_EQ(error.kind(), StoreError::Kind::conflict);
      EXPECT_EQ(error.message(), c.message);
      EXPECT_EQ(std::string(error.what()), std::string("Conflict: ") + c.message);
    }
  }
}

TEST(AskValidated, ReturnsTheCleanedCopy) {
  Ask ask{"  Which port?\n", AskKind::unblock, {" 80 ", "", "\t", "443"}, " https://x.test/a "};
  Ask clean = ask.validated();
  EXPECT_EQ(clean, (Ask{"Which port?", AskKind::unblock, {"80", "443"}, "https://x.test/a"}));
  EXPECT_EQ(ask.text, "  Which port?\n");

  EXPECT_EQ(Ask({"Look", AskKind::check, {}, "  "}).validated().location, std::nullopt);
  // U+200B is not white space, so it stays and the text is not blank.
  EXPECT_EQ(Ask({"\u200b", AskKind::check}).validated().text, "\u200b");
}

TEST(AskJson, WhereKeyAndOmittedEmptyOptions) {
  Ask ask{"Ship it?", AskKind::decide, {}, "PR #4"};
  std::string text = modeltest::storeText(ask);
  EXPECT_EQ(text, R"({"text":"Ship it?","kind":"decide","where":"PR #4"})");
  EXPECT_EQ(json::decodeText<Ask>(text), ask);

  Ask withOptions{"Which?", AskKind::decide, {"a/b", "c"}};
  EXPECT_EQ(modeltest::storeText(withOptions), R"({"text":"Which?","kind":"decide","options":["a\/b","c"]})");
  EXPECT_EQ(json::decodeText<Ask>(modeltest::storeText(withOptions)), withOptions);
}

TEST(AskJson, DecodingKeepsTextAsIsAndRefusesBadKinds) {
  Ask ask =
      json::decodeText<Ask>(R"({"text":"  x  ","kind":"check","options":null,"where":null,"location":"ignored"})");
  EXPECT_EQ(ask, (Ask{"  x  ", AskKind::check}));
  for (const char* bad :
       {R"({"text":"x"})", R"({"text":"x","kind":"ask"})", R"({"text":"x","kind":2})", R"({"kind":"check"})",
        R"({"text":null,"kind":"check"})", R"({"text":"x","kind":"check","options":[1]})"}) {
    EXPECT_THROW(json::decodeText<Ask>(bad), json::DecodeError) << bad;
  }
}

}  // namespace
}  // namespace marlowick
