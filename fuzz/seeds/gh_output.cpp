// gh's answers and issue bodies. The first byte picks the reader (see
// targets/gh_output.cpp); gh writes its JSON compact, slashes unescaped.

#include <boost/json.hpp>

#include "core/model/IssueCreation.h"
#include "core/model/Plan.h"
#include "core/model/SyncBatch.h"
#include "platform/Json.h"
#include "seeds/Seeds.h"

namespace marlowick::fuzz {
namespace {

using boost::json::array;
using boost::json::object;
using boost::json::value;

// Each enumerator's value, 0 through 8 in declaration order, is written as a seed's first byte;
// with nine readers, adding a multiple of nine (as the comments and user seeds do) gives a
// different byte that is congruent to the same reader modulo nine.
enum Reader : char {
  kChecklist,
  kImport,
  kCreateOutput,
  kStatus,
  kComments,
  kIssues,
  kCreated,
  kLogin,
  kIssueURL,
};

// Encodes in the wire style and ends with a newline, so answers joined together form one JSON
// document per line, as in the paged and comments seeds.
std::string gh(const value& answer) { return json::encode(answer, json::JsonStyle::wire()) + "\n"; }

// The selector byte comes first, followed by the rest unchanged.
std::string seed(Reader reader, std::string_view rest) { return std::string(1, reader) + std::string(rest); }

// One body holds many checklist forms: items under "##" and "###" headings, a checked item, an
// item inside a code fence, a tab after the dash with an upper-case X, a U+2028 separator inside a
// line, and an item between the progress start and end markers.
const std::string kBody =
    "Intro text\n\n## Stage 1: Parsing\n- [ ] **MW-1 \u2014 Read the body** Check: every line is seen\n"
    "- [x] **MW-2** \u2014 Already done\n```\n- [ ] **MW-3 \u2014 fenced**\n```\n### Phase B \u2014 Writing\n"
    "-\t[X]  **MW-4-b \u2014 Tabs and caps**\u2028# A\n- [ ] **MW-5 \u2014 after a lone letter**\n"
    "<!-- marlowick:progress:start -->\n- [x] **MW-6 \u2014 progress**\n<!-- marlowick:progress:end -->\n";

const SeedRegistration registration{
    "gh_output", [](Corpus& corpus) {
      corpus.add("checklist", seed(kChecklist, kBody));
      corpus.add(
          "checklist-progress",
          seed(kChecklist,
               SyncBatch::make(Plan::localPlan("p", "P", {Todo("MW-1", "One")}, std::nullopt, "k", 0, {}), {}).body));
      corpus.add(
          "import",
          seed(kImport,
               gh(object{{"title", "Ship it"}, {"body", kBody}, {"url", "https://github.com/owner/repo/issues/7"}})));
      // Unlike the other answers this is plain text, with the issue URL on the last line after a
      // blank line.
      corpus.add("create-output",
                 seed(kCreateOutput, "Creating issue in owner/repo\n\nhttps://github.com/owner/repo/issues/12\n"));
      corpus.add("status-open", seed(kStatus, gh(object{{"state", "OPEN"}, {"title", "Ship it"}, {"body", kBody}})));
      // The title and body are JSON null here, not strings.
      corpus.add("status-closed",
                 seed(kStatus, gh(object{{"state", "CLOSED"}, {"title", nullptr}, {"body", nullptr}})));

      // The marker ends in 64 'a' characters; the newer comment carries it, and the older one is
      // plain text.
      const std::string publicationMarker = "<!-- marlowick:github-plan:generation-1:" + std::string(64, 'a') + " -->";
      array comments{
          object{{"html_url", "https://github.com/owner/repo/issues/7#issuecomment-1"},
                 {"created_at", "2023-11-14T22:13:20Z"},
                 {"body", "older"}},
          object{{"html_url", "https://github.com/owner/repo/issues/7#issuecomment-2"},
                 {"created_at", "2023-11-15T08:00:00Z"},
                 {"body", publicationMarker + "\n### Marlowick progress"}},
      };
      // Four seeds whose first bytes are kComments, kComments + 9, + 18 and + 27 (4, 13, 22, 31);
      // each holds the comments array and then an empty array, one per line.
      for (unsigned variant = 0; variant < 4; ++variant) {
        corpus.add("comments-" + std::to_string(variant),
                   std::string(1, static_cast<char>(kComments + 9 * variant)) + gh(comments) + gh(array{}));
      }
      // Only the id is set; marker() is embedded in issue 4's body and not in issue 3's.
      IssueCreation intent;
      intent.id = "creation-1";
      array issues{
          object{{"html_url", "https://github.com/owner/repo/issues/3"}, {"body", "unrelated"}},
          object{{"html_url", "https://github.com/owner/repo/issues/4"}, {"body", intent.marker() + "\nbody"}}};
      corpus.add("issues", seed(kIssues, gh(issues)));
      // The same two issues, split over two lines with one issue each.
      corpus.add("issues-paged", seed(kIssues, gh(array{issues[0]}) + gh(array{issues[1]})));
      // A marked pull request before the person's own marked issue.
      object pullRequest{{"html_url", "https://github.com/owner/repo/pull/6"},
                         {"body", intent.marker() + "\nbody"},
                         {"pull_request", object{{"html_url", "https://github.com/owner/repo/pull/6"}}}};
      object own{{"html_url", "https://github.com/owner/repo/issues/4"},
                 {"body", intent.marker() + "\nbody"},
                 {"user", object{{"login", "octocat"}}}};
      // The pull request also carries the marker and comes first, ahead of the issue whose user is
      // given.
      corpus.add("issues-pull-request", seed(kIssues, gh(array{pullRequest, own})));
      corpus.add("created",
                 seed(kCreated, gh(object{{"html_url", "https://github.com/owner/repo/issues/5"}, {"number", 5}})));
      corpus.add("login", seed(kLogin, "octocat\n"));
      // The byte is kLogin + 9 = 16, and the payload is a JSON user object rather than a bare
      // login line.
      corpus.add("user", std::string(1, static_cast<char>(kLogin + 9)) + gh(object{{"login", "octocat"}, {"id", 1}}));
      // Surrounding spaces, a mixed-case host, a dot in the repository name and leading zeros in
      // the number.
      corpus.add("issue-url", seed(kIssueURL, "  https://GitHub.com/owner/repo.name/issues/0042 "));
      // An IPv6 literal host with a port, and a digit, a hyphen and an underscore in the owner and
      // repository.
      corpus.add("issue-url-ipv6", seed(kIssueURL, "https://[::1]:8443/o-1/r_2/issues/1"));
    }};

}  // namespace
}  // namespace marlowick::fuzz
