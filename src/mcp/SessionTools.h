/*
 * The watch tools name a run, plus a file path and format for linking, and hand them to a
 * SessionWatcher that run builds on the store. Linking, unlinking and reporting all go through
 * that watcher. No state is kept in the server between calls.
 */
#pragma once

#include <string>

#include "core/model/SessionObservation.h"
#include "mcp/ToolArguments.h"
#include "mcp/ToolHandler.h"

// The tools that link a run to its agent's transcript. Each call makes its
// own SessionWatcher; the server never polls.
namespace marlowick::MarlowickMCP {

struct WatchSession {
  static constexpr std::string_view name = "watch_session";
  static constexpr std::string_view description =
      "Link this run to its own local session JSONL file. The menu-bar app watches new output without requiring "
      "repeated reporting. format must be codex or claude; sourcePath must be absolute. Historical records are "
      "skipped.";

  std::string runID;
  std::string sourcePath;
  // Codex is used only if the visitor leaves the member unset.
  SessionFormat format = SessionFormat::codex;

  template <class Fields>
  void fields(Fields& f) {
    f("runID", runID);
    f("sourcePath", sourcePath);
    // Read as a SessionFormat; the description allows only codex or claude.
    f("format", format);
  }
  boost::json::value run(QuorinStore& store) const;
};

struct UnwatchSession {
  static constexpr std::string_view name = "unwatch_session";
  static constexpr std::string_view description = "Stop observing a linked session without changing its tasks or run";

  std::string runID;

  template <class Fields>
  void fields(Fields& f) {
    f("runID", runID);
  }
  boost::json::value run(QuorinStore& store) const;
};

struct WatchStatus {
  static constexpr std::string_view name = "watch_status";
  static constexpr std::string_view description = "Show linked session watcher status";

  template <class Fields>
  void fields(Fields&) {}
  boost::json::value run(QuorinStore& store) const;
};

}  // namespace marlowick::MarlowickMCP
