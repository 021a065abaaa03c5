#include <gtest/gtest.h>

#include <vector>

#include "cli/PlanInput.h"

namespace marlowick::MarlowickCLI {
namespace {

TEST(PlanInputTest, DecodesAndMapsTodos) {
  // The unknown keys "extra" and "more" are ignored, and a null workspacePath decodes as absent.
  auto input = json::decodeText<LocalPlanInput>(
      R"({"title":"T","creationRequestKey":"k","extra":[1],"workspacePath":null,
          "todos":[{"id":"A","description":"d"},{"id":"B","description":"e","acceptance":"ok","owner":"human",
                    "stage":"s","more":true}]})");
  std::vector<Todo> mapped = todos(input.todos);
  ASSERT_EQ(mapped.size(), 2u);
  // A missing acceptance becomes an empty string, and a missing owner becomes agent.
  EXPECT_EQ(mapped[0], Todo("A", "d", "", TodoStatus::pending, std::nullopt, {}, 0, std::nullopt, TaskOwner::agent));
  EXPECT_EQ(mapped[1], Todo("B", "e", "ok", TodoStatus::pending, std::nullopt, {}, 0, "s", TaskOwner::human));
  EXPECT_EQ(input.workspacePath, std::nullopt);

  // These are refused in order: an unknown owner value, a missing creationRequestKey, a null
  // creationRequestKey and a non-string title.
  const char* refused[] = {
      R"({"title":"T","creationRequestKey":"k","todos":[{"id":"A","description":"d","owner":"robot"}]})",
      R"({"title":"T","todos":[]})",
      R"({"title":"T","creationRequestKey":null,"todos":[]})",
      R"({"title":7,"creationRequestKey":"k","todos":[]})",
  };
  for (const char* text : refused) {
    EXPECT_THROW(json::decodeText<LocalPlanInput>(text), json::DecodeError) << text;
  }
  // An issueNumber given as a string is refused.
  EXPECT_THROW(json::decodeText<PlanInput>(R"({"repository":"o/r","issueNumber":"1","issueURL":"u","title":"T",
                                              "todos":[]})"),
               json::DecodeError);
}

}  // namespace
}  // namespace marlowick::MarlowickCLI
