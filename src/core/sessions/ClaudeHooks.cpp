/*
 * Builds the shell command that runs the reporting script, and merges one reporting hook entry per
 * event into a settings object's "hooks" map. For each event, existing entries are kept. Only hook
 * objects whose "command" equals ours are stripped from them, and an entry is dropped only when
 * that stripping empties it. One fresh entry is then appended, so merging again leaves a single
 * copy of ours beside the person's own hooks.
 */
#include <algorithm>
#include <array>

#include "core/sessions/AgentSetup.h"

namespace marlowick::AgentSetup {

namespace {

constexpr std::array<std::string_view, 4> kHookEvents = {"PostToolUse", "Stop", "TaskCreated", "TaskCompleted"};

bool runsCommand(const boost::json::value& hook, std::string_view command) {
  if (!hook.is_object()) return false;
  const boost::json::value* text = hook.get_object().if_contains("command");
  return text && text->is_string() && text->get_string() == command;
}

// Takes our hook objects out of one entry; true when that emptied it. An
// entry we cannot read is left alone, and so are the person's own hooks.
bool removeOurHooks(boost::json::value& entry, std::string_view command) {
  if (!entry.is_object()) return false;
  boost::json::value* hooks = entry.get_object().if_contains("hooks");
  if (!hooks || !hooks->is_array()) return false;
  boost::json::array& list = hooks->get_array();
  auto kept = std::remove_if(list.begin(), list.end(),
                             [&](const boost::json::value& hook) { return runsCommand(hook, command); });
  // With nothing of ours in it, the entry is kept as it was, even one whose "hooks" list was
  // already empty.
  if (kept == list.end()) return false;
  list.erase(kept, list.end());
  return list.empty();
}

boost::json::object hookEntry(std::string_view event, std::string_view command) {
  boost::json::object entry;
  entry["hooks"] = boost::json::array{boost::json::object{{"type", "command"}, {"command", command}, {"timeout", 10}}};
  if (event == "PostToolUse") entry["matcher"] = "*";
  return entry;
}

}  // namespace

std::string hookCommand(const std::filesystem::path& skillDestination) {
  std::string script = (skillDestination / "scripts" / "report-hook.py").string();
  // The path is wrapped in single quotes for the shell, and each quote inside becomes '\'' (close,
  // escaped quote, reopen): /a/it's/x gives '/a/it'\''s/x'.
  std::string quoted = "/usr/bin/env python3 '";
  for (char c : script) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  quoted += "'";
  return quoted;
}

void mergeReportingHooks(boost::json::object& settings, std::string_view command) {
  boost::json::object hooks;
  if (const boost::json::value* existing = settings.if_contains("hooks"); existing && existing->is_object()) {
    // A "hooks" value that is not an object is replaced rather than merged.
    hooks = existing->get_object();
  }
  for (std::string_view event : kHookEvents) {
    boost::json::array entries;
    if (const boost::json::value* existing = hooks.if_contains(event); existing && existing->is_array()) {
      // Each entry is copied, so removeOurHooks edits the copy and `settings` changes only at the
      // final assignment.
      for (boost::json::value entry : existing->get_array()) {
        if (!removeOurHooks(entry, command)) entries.push_back(std::move(entry));
      }
    }
    entries.emplace_back(hookEntry(event, command));
    hooks[event] = std::move(entries);
  }
  settings["hooks"] = std::move(hooks);
}

}  // namespace marlowick::AgentSetup
