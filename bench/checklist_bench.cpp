// Issue-checklist parsing on single long lines, the input a pattern matcher
// can be slow on. Each shape runs at several lengths; the fitted complexity
// shows whether the cost grows with the length or faster.
#include <benchmark/benchmark.h>

#include <string>

#include "core/github/GitHubChecklist.h"

using namespace marlowick;

namespace {

std::string text(benchmark::State& state) { return std::string(static_cast<std::size_t>(state.range(0)), 'a'); }

void parseLine(benchmark::State& state, const std::string& line) {
  for (auto _ : state) benchmark::DoNotOptimize(GitHubChecklist::parse(line));
  state.SetComplexityN(state.range(0));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * line.size()));
}

// A task whose description and acceptance are long.
void BM_TaskWithAcceptance(benchmark::State& state) {
  std::string long_ = text(state);
  parseLine(state, "- [x] **MW-1 \u2014 " + long_ + "** Check: " + long_);
}

// Only the ID is bold; the description runs to the end of the line.
void BM_TaskWithBoldID(benchmark::State& state) { parseLine(state, "- [ ] **MW-2** \u2014 " + text(state)); }

// A bold span that never closes: every position of the description is tried.
void BM_UnclosedBoldSpan(benchmark::State& state) { parseLine(state, "- [ ] **MW-3 \u2014 " + text(state)); }

// A long ID followed by blanks and no dash.
void BM_LongIDNoDash(benchmark::State& state) {
  std::string ones(static_cast<std::size_t>(state.range(0)), '1');
  parseLine(state, "- [ ] **MW-" + ones + " " + std::string(ones.size(), ' ') + "x");
}

// A heading tested against the stage pattern.
void BM_LongHeading(benchmark::State& state) {
  parseLine(state, "## A" + std::string(static_cast<std::size_t>(state.range(0)), ' ') + "x");
}

// Many short task lines in one body.
void BM_ManyLines(benchmark::State& state) {
  std::string body;
  while (body.size() < static_cast<std::size_t>(state.range(0))) {
    body += "- [ ] **MW-" + std::to_string(body.size()) + " \u2014 Do the thing** Check: it works\n";
  }
  parseLine(state, body);
}

#define LINEAR(name) BENCHMARK(name)->RangeMultiplier(10)->Range(1'000, 1'000'000)->Complexity()

LINEAR(BM_TaskWithAcceptance);
LINEAR(BM_TaskWithBoldID);
LINEAR(BM_UnclosedBoldSpan);
LINEAR(BM_LongIDNoDash);
LINEAR(BM_LongHeading);
LINEAR(BM_ManyLines);

}  // namespace

BENCHMARK_MAIN();
