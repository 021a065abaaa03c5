#include "core/github/GitHubChecklist.h"

#include "platform/Regex.h"
#include "platform/Unicode.h"

namespace marlowick::GitHubChecklist {

namespace {

constexpr std::string_view kProgressStart = "<!-- marlowick:progress:start -->";
constexpr std::string_view kProgressEnd = "<!-- marlowick:progress:end -->";
constexpr std::string_view kCheck = "Check:";
constexpr char32_t kEmDash = U'\u2014';

// The pattern's "\s" inside a line; the line breaks it also covers never
// occur there.
bool isSpace(char32_t c) { return unicode::isHorizontalSpace(c); }

bool isIDCharacter(char32_t c) {
  return (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z') || (c >= U'0' && c <= U'9') || c == U'-';
}

// Length of the line break starting at `at`, or 0: LF, VT, FF, CR, NEL,
// LINE SEPARATOR and PARAGRAPH SEPARATOR. CR LF counts as two breaks.
std::size_t lineBreakLength(std::string_view text, std::size_t at) {
  unsigned char c = static_cast<unsigned char>(text[at]);
  if (c >= 0x0A && c <= 0x0D) return 1;
  std::string_view rest = text.substr(at);
  if (rest.starts_with("\u0085")) return 2;
  if (rest.starts_with("\u2028") || rest.starts_with("\u2029")) return 3;
  return 0;
}

struct Heading {
  int level = 0;
  std::string text;
};

// 1 to 6 "#" followed directly by a blank; the text without white space and
// without the "#", "*" and blanks around it.
std::optional<Heading> heading(std::string_view line) {
  std::size_t level = line.find_first_not_of('#');
  if (level == 0 || level > 6 || level == std::string_view::npos || line[level] != ' ') return std::nullopt;
  std::string text = std::string(unicode::trimHorizontalSpace(line.substr(level)));
  std::size_t first = text.find_first_not_of("#* ");
  if (first == std::string::npos) return Heading{static_cast<int>(level), {}};
  std::size_t last = text.find_last_not_of("#* ");
  return Heading{static_cast<int>(level), text.substr(first, last - first + 1)};
}

// Everything after the first "Check:", trimmed; empty without one.
std::string acceptanceOf(std::string_view tail) {
  std::string trimmed = std::string(unicode::trimHorizontalSpace(tail));
  std::size_t check = trimmed.find(kCheck);
  if (check == std::string::npos) return {};
  return std::string(unicode::trimHorizontalSpace(std::string_view(trimmed).substr(check + kCheck.size())));
}

class Parser {
 public:
  std::vector<Todo> run(std::string_view body) {
    for (std::string_view raw : detail::lines(body)) line(raw);
    return std::move(todos_);
  }

 private:
  void line(std::string_view raw) {
    std::string text = std::string(unicode::trimHorizontalSpace(raw));
    if (text.starts_with("```") || text.starts_with("~~~")) {
      inFence_ = !inFence_;
      return;
    }
    if (text == kProgressStart) {
      inProgressSection_ = true;
      return;
    }
    if (text == kProgressEnd) {
      inProgressSection_ = false;
      return;
    }
    if (inFence_ || inProgressSection_) return;
    if (auto found = heading(text)) {
      if (stage_ && stageLevel_ >= found->level) stage_.reset();
      if (detail::isStage(found->text)) {
        stage_ = std::move(found->text);
        stageLevel_ = found->level;
      }
      return;
    }
    auto groups = detail::matchTaskLine(text);
    if (!groups) return;

    Todo todo;
    todo.id = std::string(unicode::trimHorizontalSpace(groups->id));
    todo.description = std::string(unicode::trimHorizontalSpace(groups->description.value_or("")));
    if (todo.description.empty())
      todo.description = std::string(unicode::trimHorizontalSpace(groups->rest.value_or("")));
    todo.acceptance = acceptanceOf(groups->tail.value_or(""));
    todo.status = groups->box == " " ? TodoStatus::pending : TodoStatus::completed;
    todo.stage = stage_;
    todos_.push_back(std::move(todo));
  }

  bool inFence_ = false;
  bool inProgressSection_ = false;
  std::optional<std::string> stage_;
  int stageLevel_ = 0;
  std::vector<Todo> todos_;
};

}  // namespace

std::vector<Todo> parse(std::string_view body) { return Parser().run(body); }

namespace detail {

std::vector<std::string_view> lines(std::string_view body) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (std::size_t at = 0; at < body.size();) {
    std::size_t breakLength = lineBreakLength(body, at);
    if (breakLength == 0) {
      ++at;
      continue;
    }
    lines.push_back(body.substr(start, at - start));
    at += breakLength;
    start = at;
  }
  lines.push_back(body.substr(start));
  return lines;
}

// Stage headings are recognised by the case-insensitive ICU pattern itself.
// It only ever looks at the start of the heading: a word of at most five
// letters, one run of white space and one more character. So the heading is
// cut down first, each run of white space to its first character and the
// whole to a prefix that still reaches past anything the pattern can look at;
// the answer is the same and the work no longer grows with the heading.
bool isStage(std::string_view heading) {
  static const Regex kStage(kStagePattern);
  constexpr std::size_t kEnough = 16;
  std::u32string prefix;
  for (char32_t c : unicode::toScalars(heading)) {
    if (prefix.size() == kEnough) break;
    if (isSpace(c) && !prefix.empty() && isSpace(prefix.back())) continue;
    prefix.push_back(c);
  }
  return kStage.contains(unicode::fromScalars(prefix));
}

// Each step of the pattern either has one way to match or, where the pattern
// could backtrack, the few ways worth trying are tried in the pattern's own
// order; see the notes at the two places.
std::optional<TaskGroups> matchTaskLine(std::string_view utf8) {
  const std::u32string t = unicode::toScalars(utf8);
  const std::size_t n = t.size();
  auto at = [&](std::size_t i, char32_t c) { return i < n && t[i] == c; };
  auto text = [&](std::size_t from, std::size_t to) {
    return unicode::fromScalars(std::u32string_view(t).substr(from, to - from));
  };
  // A run of "\s" must be followed by something that is not "\s", so a
  // greedy run can only ever match whole.
  auto spaces = [&](std::size_t i) {
    while (i < n && isSpace(t[i])) ++i;
    return i;
  };
  auto bold = [&](std::size_t i) { return at(i, U'*') && at(i + 1, U'*'); };

  if (!at(0, U'-')) return std::nullopt;
  std::size_t open = spaces(1);
  if (open == 1 || !at(open, U'[') || open + 2 >= n) return std::nullopt;
  char32_t box = t[open + 1];
  if ((box != U' ' && box != U'x' && box != U'X') || !at(open + 2, U']')) return std::nullopt;
  std::size_t afterBox = open + 3;
  std::size_t boldStart = spaces(afterBox);
  if (boldStart == afterBox || !bold(boldStart)) return std::nullopt;
  std::size_t idStart = boldStart + 2;
  if (!at(idStart, U'M') || !at(idStart + 1, U'W') || !at(idStart + 2, U'-')) return std::nullopt;
  std::size_t idEnd = idStart + 3;
  while (idEnd < n && isIDCharacter(t[idEnd])) ++idEnd;
  if (idEnd == idStart + 3) return std::nullopt;

  TaskGroups groups;
  groups.box = text(open + 1, open + 2);
  groups.id = text(idStart, idEnd);

  // After the dash a greedy run of white space (at least one) meets a lazy
  // description of at least one character. The run is tried at full length,
  // then one shorter; shorter still can never succeed where these failed.
  auto afterDash = [&](std::size_t from) -> std::optional<std::pair<std::size_t, std::size_t>> {
    std::size_t dash = spaces(from);
    if (dash == from || !at(dash, kEmDash)) return std::nullopt;
    std::size_t runStart = dash + 1;
    std::size_t runEnd = spaces(runStart);
    if (runEnd == runStart) return std::nullopt;
    return std::pair{runStart, runEnd};
  };

  if (auto run = afterDash(idEnd)) {
    auto [runStart, descriptionStart] = *run;
    for (std::size_t f = descriptionStart + 1; f + 1 < n; ++f) {
      if (bold(f)) {
        groups.description = text(descriptionStart, f);
        groups.tail = text(f + 2, n);
        return groups;
      }
    }
    if (descriptionStart - runStart >= 2 && bold(descriptionStart)) {
      groups.description = text(descriptionStart - 1, descriptionStart);
      groups.tail = text(descriptionStart + 2, n);
      return groups;
    }
    return std::nullopt;
  }
  if (!bold(idEnd)) return std::nullopt;
  if (auto run = afterDash(idEnd + 2)) {
    auto [runStart, restStart] = *run;
    if (restStart < n) {
      groups.rest = text(restStart, n);
      return groups;
    }
    if (restStart - runStart >= 2) {
      groups.rest = text(restStart - 1, n);
      return groups;
    }
  }
  return std::nullopt;
}

}  // namespace detail

}  // namespace marlowick::GitHubChecklist
