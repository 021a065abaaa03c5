// The README is all a new user reads: its plan example must register through
// the real program, and every command, option and tool it shows must be one
// that the programs accept.
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>

#include "CliTesting.h"

namespace marlowick::clitest {
namespace {

// Binary mode keeps the bytes as stored, so later comparisons with what the programs wrote are
// exact. A file that cannot be opened throws instead of reading as empty text.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Splits at '\n' only, so a '\r' stays in its line. A final newline adds no empty last line, and
// an empty text gives no lines.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) result.push_back(line);
  return result;
}

// True only for a lowercase letter followed by lowercase letters, digits or hyphens. For example,
// "start-run" passes, while "--plan", "T1" and "<id>" do not, which is how command and subcommand
// names are told apart from options and placeholders.
bool isWord(std::string_view token) {
  if (token.empty() || token[0] < 'a' || token[0] > 'z') return false;
  return token.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-") == std::string_view::npos;
}

// "--name" out of "--name", "[--name", "--name=value" or "--name,"; empty when none.
std::string optionIn(std::string_view token) {
  // The letter check rejects a bare "--" and "---x", so those give an empty result rather than an
  // option.
  std::size_t start = token.find("--");
  if (start == std::string_view::npos || start + 2 >= token.size() || token[start + 2] < 'a' ||
      token[start + 2] > 'z') {
    return {};
  }
  // The option runs up to the first character outside the word alphabet. In "[--plan-id=x" the
  // start is 1 and the end is at '=', giving "--plan-id"; with no such character it runs to the
  // end of the token.
  std::size_t end = token.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-", start + 2);
  return std::string(token.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
}

// Words split at blanks, with quoted text kept as one word; a shell
// separator ends the words.
std::vector<std::string> shellWords(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  bool inWord = false;
  char quote = 0;
  for (char c : text) {
    // Only the same quote character closes a quote, so a ' inside "..." is kept as a literal.
    if (quote && c == quote) {
      quote = 0;
    } else if (quote) {
      word += c;
    } else if (c == '"' || c == '\'') {
      // Opening a quote starts a word even if nothing follows, so "" still yields one empty word.
      quote = c;
      inWord = true;
    } else if (c == ' ' || c == '\t') {
      if (inWord) words.push_back(std::move(word));
      word.clear();
      inWord = false;
    } else {
      word += c;
      inWord = true;
    }
  }
  if (inWord) words.push_back(std::move(word));
  for (std::size_t i = 0; i < words.size(); ++i) {
    // A separator is only recognised as a word of its own, after quotes are removed. Truncating at
    // it also ends the loop, because i then equals the size.
    if (words[i] == "|" || words[i] == ";" || words[i] == "&&" || words[i] == ">") words.resize(i);
  }
  return words;
}

// What `marlowick help` lists: each command with the words and options of its
// lines, and the options of the lines that speak of several commands.
struct HelpTable {
  // The words and options that help lists on one command's lines.
  struct Usage {
    std::set<std::string> words;
    std::set<std::string> options;
    bool group = false;  // its first argument is a subcommand ("quorin on|off|status")
  };
  // Keyed by command name; operator[] in read both adds a command and collects into it.
  std::map<std::string, Usage> commands;
  // Options from lines that do not start with a command name; every command accepts these.
  std::set<std::string> sharedOptions;

  explicit HelpTable(const std::string& help) {
    // Added by hand so that `marlowick help` shown in the README is accepted, as the first case of
    // TheCheckNamesWhatTheProgramDoesNotAccept expects.
    commands["help"];  // the command that printed the table
    std::vector<std::string> all = lines(help);
    // Starts at index 1, so the first line of the help output is never read.
    for (std::size_t i = 1; i < all.size(); ++i) read(all[i]);
  }

  // One message per command, subcommand or option of the shown command line
  // that the table does not list.
  std::vector<std::string> refusals(const std::vector<std::string>& words) const {
    std::vector<std::string> found;
    auto usage = commands.find(words[0]);
    if (usage == commands.end()) return {"unknown command " + words[0]};
    // The subcommand is checked only for a group command whose second word looks like a name. So
    // "companion enabel" is refused, but "companion --device-id d" is left to the option check.
    if (usage->second.group && words.size() > 1 && isWord(words[1]) && !usage->second.words.contains(words[1])) {
      found.push_back("unknown subcommand " + words[0] + " " + words[1]);
    }
    for (const std::string& word : words) {
      // Only words that begin with "--" are checked, so a quoted value such as "done --now" is
      // never taken for an option.
      if (!word.starts_with("--")) continue;
      // optionIn drops any "=value", so "--name=value" is matched as "--name".
      std::string option = optionIn(word);
      if (!usage->second.options.contains(option) && !sharedOptions.contains(option)) {
        found.push_back("unknown option " + word + " of " + words[0]);
      }
    }
    return found;
  }

 private:
  void read(const std::string& line) {
    std::size_t blank = line.find(' ');
    std::string first = line.substr(0, blank);
    std::string rest = blank == std::string::npos ? std::string() : line.substr(blank + 1);
    // A line that does not start with a name, such as an indented or capitalised line, belongs to
    // no command. Its options become shared options.
    if (!isWord(first)) {
      for (const std::string& word : shellWords(line)) {
        if (std::string option = optionIn(word); !option.empty()) sharedOptions.insert(option);
      }
      // "Optional GitHub: connect-github, disconnect-github, ..."
      if (std::size_t colon = line.find(": "); colon != std::string::npos) {
        // Each comma-separated item after ": " becomes a command with no words or options. An item
        // such as "..." fails isWord and is skipped.
        std::istringstream names(line.substr(colon + 2));
        for (std::string name; std::getline(names, name, ',');) {
          // Only leading blanks are trimmed; an item with trailing blanks fails isWord.
          name.erase(0, name.find_first_not_of(' '));
          if (isWord(name)) commands[name];
        }
      }
      return;
    }
    Usage& usage = commands[first];
    // A usage line whose argument part starts with a lowercase letter, like "quorin
    // on|off|status", marks the command as taking subcommands.
    if (!rest.empty() && rest[0] >= 'a' && rest[0] <= 'z') usage.group = true;
    std::string separated = rest;
    // Turning '|' into a blank splits "on|off|status" into three words. It also keeps a lone "|"
    // from cutting the line short in shellWords.
    for (char& c : separated) c = c == '|' ? ' ' : c;
    for (const std::string& word : shellWords(separated)) {
      // Every name-like word on the line is collected, so lowercase placeholders on a usage line
      // also count as subcommands.
      if (isWord(word)) usage.words.insert(word);
      if (std::string option = optionIn(word); !option.empty()) usage.options.insert(option);
    }
  }
};

// The code a reader sees: each line of a fenced or indented block, and each
// inline code span, with continued shell lines joined.
std::vector<std::string> codePieces(const std::string& markdown) {
  std::vector<std::string> pieces;
  bool fenced = false;
  bool continued = false;
  // A piece whose previous piece ended in a backslash is appended to it after a blank. In the
  // finish-run case, "--run-id r \" and "  --status finished ..." become one command line.
  auto add = [&](std::string piece) {
    if (continued) {
      pieces.back() += " " + piece;
    } else {
      pieces.push_back(std::move(piece));
    }
    // The check runs on the joined piece, so a continuation can itself continue into further
    // lines.
    continued = !pieces.back().empty() && pieces.back().back() == '\\';
    if (continued) pieces.back().pop_back();
  };
  for (const std::string& line : lines(markdown)) {
    // A fence line only switches code mode on or off, whatever language tag it carries, and is
    // never a piece itself.
    if (line.starts_with("```")) {
      fenced = !fenced;
      continue;
    }
    // Inside a fence every line is code, even blank ones. Outside a fence, only lines indented by
    // four spaces are.
    if (fenced || line.starts_with("    ")) {
      add(line);
      continue;
    }
    // Backticks are paired left to right, and an unmatched one ends the scan of that line. Setting
    // open past the closing backtick makes the next search start after this span.
    for (std::size_t open = line.find('`'); open != std::string::npos; open = line.find('`', open)) {
      std::size_t close = line.find('`', open + 1);
      if (close == std::string::npos) break;
      add(line.substr(open + 1, close - open - 1));
      open = close + 1;
    }
  }
  return pieces;
}

// The words of every `marlowick <command> ...` in the pieces, from the
// command on.
std::vector<std::vector<std::string>> commandLines(const std::vector<std::string>& pieces) {
  std::vector<std::vector<std::string>> found;
  for (const std::string& piece : pieces) {
    std::vector<std::string> words = shellWords(piece);
    for (std::size_t i = 0; i + 1 < words.size(); ++i) {
      // A path ending in "/marlowick" counts too, as with "build/src/marlowick start-task" in the
      // check's first case.
      bool program = words[i] == "marlowick" || words[i].ends_with("/marlowick");
      // The next word must look like a command name, so "marlowick <command>" is skipped. Each
      // invocation in a piece yields its own entry, running to the end of the piece.
      if (program && isWord(words[i + 1])) found.emplace_back(words.begin() + i + 1, words.end());
    }
  }
  return found;
}

std::vector<std::string> refusalsIn(const std::string& markdown, const HelpTable& table) {
  std::vector<std::string> found;
  for (const auto& words : commandLines(codePieces(markdown))) {
    for (const std::string& refusal : table.refusals(words)) {
      std::string shown;
      for (const std::string& word : words) shown += " " + word;
      // The words are shown after quote removal, so the message shows done --now where the README
      // has "done --now".
      found.push_back("README shows `marlowick" + shown + "`: " + refusal);
    }
  }
  return found;
}

// The text from a "## " heading that starts with the title to the next one.
std::string section(const std::string& markdown, std::string_view title) {
  // The match includes the newline before "## ", so a heading on the first line is not found. The
  // title only has to be a prefix of the heading.
  std::size_t start = markdown.find("\n## " + std::string(title));
  if (start == std::string::npos) return {};
  // Searching from start + 1 keeps the heading just found from matching itself.
  std::size_t end = markdown.find("\n## ", start + 1);
  return markdown.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

std::string fencedJson(const std::string& text) {
  std::size_t open = text.find("```json\n");
  if (open == std::string::npos) return {};
  // 8 is the length of "```json\n", so body is the first line of JSON.
  std::size_t body = open + 8;
  std::size_t close = text.find("\n```", body);
  // The + 1 keeps the newline before the closing fence. Only the first json block is used, and an
  // unclosed one gives an empty text.
  return close == std::string::npos ? std::string() : text.substr(body, close - body + 1);
}

// The "`name`" that opens each list item of the text.
std::set<std::string> listedNames(const std::string& text) {
  std::set<std::string> names;
  for (const std::string& line : lines(text)) {
    std::size_t dash = line.find_first_not_of(' ');
    if (dash == std::string::npos || line.compare(dash, 3, "- `") != 0) continue;
    std::size_t close = line.find('`', dash + 3);
    if (close != std::string::npos) names.insert(line.substr(dash + 3, close - dash - 3));
  }
  return names;
}

// The indented block that moves the store: from its `cd` into the default
// store's folder through the `flock` line and on, indentation removed.
std::string storeMoveExample(const std::string& markdown) {
  std::vector<std::string> all = lines(markdown);
  for (std::size_t i = 0; i < all.size(); ++i) {
    // The line must match exactly, including its four-space indent.
    if (all[i] != "    cd ~/.local/share/Marlowick") continue;
    std::string block;
    bool locks = false;
    // The block ends at the first line not indented by four spaces, including a blank line.
    for (std::size_t k = i; k < all.size() && all[k].starts_with("    "); ++k) {
      block += all[k].substr(4) + "\n";
      // A block without a flock line is passed over, and the search goes on to the next such cd
      // line.
      locks = locks || all[k].starts_with("    flock ");
    }
    if (locks) return block;
  }
  return {};
}

std::string replacedAll(std::string text, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a replacement that contains `from` is not
  // replaced again.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

class ReadmeTest : public CliTest {
 protected:
  // The README is read once for each test's fixture.
  const std::string readme_ = readFile(README_PATH);
  // The table comes from the program's own help output, so the check follows whatever the program
  // currently lists.
  HelpTable help() const { return HelpTable(ok({"help"})); }
};

TEST_F(ReadmeTest, ThePlanExampleRegistersAndEveryFieldIsExplained) {
  std::string plans = section(readme_, "A plan file");
  std::string example = fencedJson(plans);
  ASSERT_NE(example, "") << "no ```json block under \"## A plan file\"";
  fs::path file = root() / "plan.json";
  // The example is written byte for byte, so the program parses exactly the README's text.
  std::ofstream(file, std::ios::binary) << example;

  boost::json::value registered = okJSON({"register-local-plan", "--input", file.string()});
  boost::json::object input = boost::json::parse(example).as_object();
  EXPECT_EQ(registered.at("title"), input.at("title"));
  EXPECT_EQ(registered.at("source"), "local");
  const auto& todos = registered.at("todos").as_array();
  ASSERT_EQ(todos.size(), input.at("todos").as_array().size());
  for (std::size_t i = 0; i < todos.size(); ++i) {
    EXPECT_EQ(todos[i].at("id"), input.at("todos").as_array()[i].at("id"));
    EXPECT_EQ(todos[i].at("status"), "pending");
  }
  // The README promises that the same file gives back the same plan.
  EXPECT_EQ(okJSON({"register-local-plan", "--input", file.string()}).at("id"), registered.at("id"));

  std::set<std::string> keys;
  for (const auto& member : input) keys.insert(member.key());
  for (const auto& todo : input.at("todos").as_array()) {
    for (const auto& member : todo.as_object()) keys.insert(member.key());
  }
  // Equality fails both for an unexplained field and for a list line naming a field the example
  // does not have.
  EXPECT_EQ(listedNames(plans), keys) << "one line per field of the example, and only those";
}

TEST_F(ReadmeTest, EveryCommandAndOptionShownIsOneTheProgramAccepts) {
  HelpTable table = help();
  std::set<std::string> shown;
  for (const auto& words : commandLines(codePieces(readme_))) shown.insert(words[0]);
  // Without these, the README could drop its main commands and the refusal check would still pass.
  for (const char* command : {"register-local-plan", "start-run", "complete-task", "finish-run", "companion"}) {
    EXPECT_TRUE(shown.contains(command)) << "the README no longer shows marlowick " << command;
  }
  std::vector<std::string> refusals = refusalsIn(readme_, table);
  std::string all;
  for (const std::string& refusal : refusals) all += refusal + "\n";
  EXPECT_TRUE(refusals.empty()) << all;
}

// The check itself, on lines that the program would not take.
TEST_F(ReadmeTest, TheCheckNamesWhatTheProgramDoesNotAccept) {
  HelpTable table = help();
  // Each case pairs a piece of markdown with the exact refusals expected, in order.
  struct Case {
    const char* markdown;
    std::vector<std::string> refusals;
  } cases[] = {
      {"    marlowick get-plan --plan-id x\n    build/src/marlowick start-task --run-id r --todo-id T1 "
       "--expected-todo-revision 0\nRun `marlowick companion approve --device-id d` and `marlowick help`.\n",
       {}},
      {"    marlowick start-tsk --run-id r\n",
       {"README shows `marlowick start-tsk --run-id r`: unknown command start-tsk"}},
      {"Then `marlowick get-plan --plan p`.\n",
       {"README shows `marlowick get-plan --plan p`: unknown option --plan of get-plan"}},
      {"```sh\nmarlowick finish-run --run-id r \\\n  --status finished --handoff \"done --now\"\n```\n",
       {"README shows `marlowick finish-run --run-id r --status finished --handoff done --now`: unknown option "
        "--handoff of finish-run"}},
      {"    marlowick companion enabel --relay https://relay.example\n",
       {"README shows `marlowick companion enabel --relay https://relay.example`: unknown subcommand companion "
        "enabel"}},
  };
  // The first case must give no refusals, covering a path-prefixed program, inline spans, a group
  // subcommand and help itself.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.markdown);
    EXPECT_EQ(refusalsIn(c.markdown, table), c.refusals);
  }
}

TEST_F(ReadmeTest, TheToolListNamesEveryServedToolAndNoOther) {
  // Two newline-separated JSON-RPC requests sent on stdin: initialize first, then tools/list with
  // id 2.
  std::string requests =
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},)"
      R"("clientInfo":{"name":"readme","version":"1"}}})"
      "\n"
      R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})"
      "\n";
  Outcome served = runProgram(MARLOWICK_MCP, {{}, requests, StdoutTarget::pipe, baseEnvironment()});
  ASSERT_EQ(served.status, 0) << served.err;
  std::set<std::string> tools;
  for (const std::string& line : lines(served.out)) {
    boost::json::value reply = boost::json::parse(line);
    // Only the reply with id 2 is read. Every output line must still parse as JSON, or parse
    // throws.
    if (reply.at("id") != 2) continue;
    for (const auto& tool : reply.at("result").at("tools").as_array()) tools.insert(text(tool.at("name")));
  }
  ASSERT_FALSE(tools.empty()) << served.out;

  std::size_t start = readme_.find("The MCP tools, by what they do:");
  ASSERT_NE(start, std::string::npos);
  // Without a later heading, find returns npos and substr takes everything to the end.
  std::string list = readme_.substr(start, readme_.find("\n## ", start) - start);
  EXPECT_EQ(listedNames(list), tools);

  // A tool named anywhere else in the text is one the server has too.
  for (const std::string& piece : codePieces(readme_)) {
    // A code piece is taken as a tool name when it consists only of lowercase letters and
    // underscores and contains at least one underscore.
    bool toolName = piece.find('_') != std::string::npos &&
                    piece.find_first_not_of("abcdefghijklmnopqrstuvwxyz_") == std::string::npos;
    if (toolName) {
      EXPECT_TRUE(tools.contains(piece)) << "README names the tool " << piece;
    }
  }
}

// The reporting test's one failure, which the README quotes to list what it
// covers, is the line the program prints.
TEST_F(ReadmeTest, TheReportingTestsFailureIsQuotedAsPrinted) {
  const std::string challenge = text(okJSON({"begin-verification", "--client", "claude"}).at("id"));
  const std::string said = fails({"verify-reporting", "--challenge-id", challenge, "--client", "claude", "--session-id",
                                  "no-such-session", "--run-id", "no-such-run"});
  ASSERT_TRUE(said.starts_with("marlowick: ") && said.ends_with("\n")) << said;
  // 11 is the length of "marlowick: ", and the length minus 12 also drops the final newline. So
  // "marlowick: X\n" is quoted as "X".
  const std::string quoted = "\"" + said.substr(11, said.size() - 12) + "\"";
  // Newlines become blanks, so a quote wrapped onto a new line in the README still matches as long
  // as the wrap adds no indent.
  EXPECT_NE(replacedAll(readme_, "\n", " ").find(quoted), std::string::npos) << "the README does not quote " << quoted;
}

// The README's way to move the default store, run as printed: every file the
// store keeps beside itself is carried, and the programs find each one at the
// new place.
TEST_F(ReadmeTest, TheStoreMoveExampleCarriesEveryFileOfTheStore) {
  const std::string example = storeMoveExample(readme_);
  ASSERT_NE(example.find("/new/place"), std::string::npos) << "no store-move example into /new/place:\n" << example;
  const fs::path home = root() / "home";
  const fs::path folder = home / ".local" / "share" / "Marlowick";
  // The script itself must create this folder.
  const fs::path place = root() / "moved" / "place";  // not there yet
  // HOME points into the scratch folder, and both variables are removed. The default store folder
  // is then home/.local/share/Marlowick, which is the folder the example's cd uses.
  const std::map<std::string, std::optional<std::string>> environment = {
      {"HOME", home.string()}, {"XDG_DATA_HOME", std::nullopt}, {"MARLOWICK_STORE", std::nullopt}};
  auto marlowick = [&](std::vector<std::string> arguments, std::string input = {}) {
    return runProgram(MARLOWICK_CLI, {std::move(arguments), std::move(input), StdoutTarget::pipe, environment});
  };
  // Records a failure but returns stdout anyway, so the test goes on and reports later differences
  // too.
  auto succeeds = [&](std::vector<std::string> arguments, std::string input = {}) {
    Outcome outcome = marlowick(arguments, std::move(input));
    EXPECT_EQ(outcome.status, 0) << arguments[0] << "\n" << outcome.err;
    return outcome.out;
  };
  auto registered = [&](const std::string& key) {
    // Each key becomes the creationRequestKey, so different keys register different plans.
    std::string plan =
        R"({"title":"Moved","creationRequestKey":")" + key + R"(","todos":[{"id":"MW-1","description":"Build it"}]})";
    return text(boost::json::parse(succeeds({"register-local-plan"}, plan)).at("id"));
  };

  // What commands write, made by them.
  const std::string kept = registered("kept");
  const std::string runID =
      text(boost::json::parse(succeeds({"start-run", "--plan-id", kept, "--agent", "codex", "--session-id", "sess"}))
               .at("id"));
  // The transcript's session id "sess" is the one the run was started with.
  const fs::path transcript = root() / "codex" / "session.jsonl";
  fs::create_directories(transcript.parent_path());
  std::ofstream(transcript, std::ios::binary)
      << R"({"type":"session_meta","timestamp":"2026-01-01T00:00:00Z","payload":{"id":"sess"}})"
         "\n";
  succeeds({"watch-session", "--run-id", runID, "--source", transcript.string(), "--format", "codex"});
  succeeds({"companion", "evidence", "--plan-id", kept, "on"});
  // Links of the person's own, relative ones and an absolute one, to files
  // and a folder outside the store's folder.
  const std::map<fs::path, fs::path> links = {{"github-settings.json", "../gh-settings.json"},
                                              {"deleted-plans", "../archives"},
                                              {"store-v3.celebrations.json", root() / "own" / "celebrations.json"}};
  // folder / an absolute path gives that path, so the celebrations link resolves to
  // root()/own/celebrations.json. "../archives" resolves to home/.local/share/archives.
  auto target = [&](const fs::path& name) { return (folder / links.at(name)).lexically_normal(); };
  fs::create_directories(target("deleted-plans"));
  fs::create_directories(target("store-v3.celebrations.json").parent_path());
  // The link text is stored as written, so the relative links stay relative.
  for (const auto& [name, link] : links) fs::create_symlink(link, folder / name);
  auto deleted = [&](const std::string& key) {
    return fs::path(
        text(boost::json::parse(succeeds({"delete-plan", "--plan-id", registered(key)})).at("archivePath")));
  };
  const fs::path archive = deleted("gone");
  // The program reports the path through the link, while the file lands in the linked folder.
  ASSERT_EQ(archive.parent_path(), folder / "deleted-plans");
  ASSERT_TRUE(fs::is_regular_file(target("deleted-plans") / archive.filename()));
  // What no command writes.
  for (const auto& [name, bytes] : std::map<fs::path, std::string>{
           {target("github-settings.json"), R"({"defaultRepository":"","enabled":false})"},
           {target("store-v3.celebrations.json"),
            R"({"dismissedPlanIDs":["gone"],"observedCompletion":{},"pending":[]})"},
           {folder / "companion-outbox.json",
            R"({"schemaVersion":1,"nextSequence":8,"acknowledgedThroughSequence":7})"},
           {folder / "store-v3.json.schema-2.backup", R"({"schemaVersion":2,"plans":[]})"}}) {
    std::ofstream(name, std::ios::binary) << bytes;
  }

  const fs::path files[] = {"store-v3.json",
                            "store-v3.watchers.json",
                            "store-v3.celebrations.json",
                            "github-settings.json",
                            "companion-publisher.json",
                            "companion-outbox.json",
                            "store-v3.json.schema-2.backup",
                            fs::path("deleted-plans") / archive.filename()};
  std::map<fs::path, std::string> original;
  // readFile throws for a missing file, so every listed file must exist before the move.
  for (const fs::path& name : files) original[name] = readFile(folder / name);
  // Outputs captured before the move, compared after the old copies are removed.
  const std::string plans = succeeds({"list-local-plans"});
  const std::string watches = succeeds({"watch-status"});
  ASSERT_NE(watches.find(runID), std::string::npos) << watches;

  const std::string script = replacedAll(example, "/new/place", place.string());
  // The script runs in the same environment, so its ~ and the store folder are those of the test.
  Outcome moved = runProgram("/bin/sh", {{"-c", script}, {}, StdoutTarget::pipe, environment});
  ASSERT_EQ(moved.status, 0) << script << moved.err;

  // The old store file must now be a link to the moved file, which is how the programs reach the
  // new place.
  EXPECT_EQ(fs::read_symlink(folder / "store-v3.json"), place / "store-v3.json");
  // The new folder must have exactly owner read, write and execute, with nothing for group or
  // others.
  EXPECT_EQ(fs::status(place).permissions(), fs::perms::owner_all);
  for (const auto& [name, link] : links) {
    EXPECT_TRUE(fs::is_symlink(place / name)) << name << ": a link of the person's own stays a link";
    EXPECT_TRUE(fs::exists(place / name) && fs::equivalent(place / name, target(name)))
        << name << " no longer leads to " << target(name);
  }
  for (const fs::path& name : files) {
    // A missing file compares as "(missing)", so the message names what was not carried.
    EXPECT_EQ(fs::exists(place / name) ? readFile(place / name) : "(missing)", original[name]) << name;
  }
  for (const auto& entry : fs::recursive_directory_iterator(place)) {
    EXPECT_NE(entry.path().extension(), ".lock") << entry.path() << ": a lock is made anew, never copied";
  }

  // The old copies put away (a link, not what it leads to), what follows can
  // be found at the new place alone.
  for (const fs::path& name : files) {
    // *name.begin() is the first path element, so "deleted-plans/<archive>" removes the
    // deleted-plans link itself, not the archives folder it leads to. The store-v3.json link is
    // kept because the programs still go through it.
    if (name != "store-v3.json") fs::remove_all(folder / *name.begin());
  }
  EXPECT_EQ(succeeds({"list-local-plans"}), plans);
  EXPECT_EQ(succeeds({"watch-status"}), watches);
  boost::json::value companion = boost::json::parse(succeeds({"companion", "status"}));
  EXPECT_EQ(companion.at("evidenceSummaryPlanIDs"), boost::json::array{boost::json::value(kept)});
  // 7 and 8 come from the outbox written earlier, so these show that file is read at the new
  // place.
  EXPECT_EQ(companion.at("acknowledgedThroughSequence"), 7);
  EXPECT_EQ(companion.at("nextSequence"), 8);
  Outcome connect = marlowick({"connect-github", "--plan-id", kept, "--issue-url",
                               "https://github.com/acme/widgets/issues/12", "--expected-plan-revision", "0"});
  // The refusal comes from the carried settings file, which has "enabled":false.
  EXPECT_EQ(connect.status, 1);
  EXPECT_EQ(connect.err,
            "marlowick: Conflict: GitHub is disabled in Marlowick Settings \u2192 GitHub. Local tracking remains "
            "available.\n");
  // The next archive goes where the first one still is.
  const fs::path next = deleted("next");
  // Compared by equivalence, since the reported path goes through the moved link rather than
  // naming the archives folder.
  EXPECT_TRUE(fs::exists(next) && fs::equivalent(next.parent_path(), target("deleted-plans"))) << next;
  EXPECT_TRUE(fs::is_regular_file(next.parent_path() / archive.filename()));
}

}  // namespace
}  // namespace marlowick::clitest
