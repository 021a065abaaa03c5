// Polling linked transcripts. Two figures matter:
// - a poll of a watch with nothing new reads the transcript's header and the
//   anchor bytes only, whatever the transcript's size (read_KiB per poll, from
//   the kernel's count of bytes this process read, store and state file
//   included, against the transcript's size);
// - a poll of a watch behind a large backlog reads one chunk of at most
//   SessionWatcher::kMaxChunk, so its memory stays bounded by that limit
//   (peak_heap_MiB: the most heap memory the poll held at once, against
//   backlog_MB).
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>

#include "core/sessions/SessionWatcher.h"
#include "core/store/QuorinStore.h"
#include "platform/Crypto.h"
#include "platform/Json.h"
#include "support/StoreTestAccess.h"

namespace fs = std::filesystem;
using namespace marlowick;

namespace {

std::atomic<std::size_t> liveHeap{0};
std::atomic<std::size_t> peakHeap{0};

}  // namespace

// Every allocation of the program is counted, so that a poll's peak heap shows.
// GCC takes the replaced operators' malloc and free for a mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  void* block = std::malloc(size == 0 ? 1 : size);
  if (!block) throw std::bad_alloc();
  std::size_t live = liveHeap += malloc_usable_size(block);
  std::size_t peak = peakHeap.load();
  while (live > peak && !peakHeap.compare_exchange_weak(peak, live)) {
  }
  return block;
}
void operator delete(void* block) noexcept {
  if (!block) return;
  liveHeap -= malloc_usable_size(block);
  std::free(block);
}
void operator delete(void* block, std::size_t) noexcept { operator delete(block); }

namespace {

// Bytes this process has read through read(2) and its kin so far.
double bytesRead() {
  std::ifstream io("/proc/self/io");
  std::string key;
  double value = 0;
  while (io >> key >> value) {
    if (key == "rchar:") return value;
  }
  return 0;
}

std::string record(std::size_t i) {
  return R"({"type":"assistant","sessionId":"S1","timestamp":"2026-01-01T00:00:00Z","message":{"role":"assistant","content":[{"type":"text","text":"Working through step )" +
         std::to_string(i) + R"( of the plan, reading files and running the tests"}]}})" + "\n";
}

// A store with one plan and one active run of session S1, and a Claude
// transcript of that session linked by the run.
struct Linked {
  fs::path folder = fs::temp_directory_path() / ("marlowick-session-bench-" + crypto::newUUID());
  fs::path transcript = folder / "session.jsonl";
  std::optional<QuorinStore> store;

  Linked() {
    fs::create_directories(folder);
    store.emplace(folder / "store-v3.json");
    StoreTestAccess::change(*store, [](StoreSnapshot& s) {
      Plan plan;
      plan.id = "P";
      plan.title = "Bench";
      plan.creationRequestKey = "bench";
      plan.todos.push_back(Todo("MW-1", "Do it", "Done", TodoStatus::pending));
      s.plans.push_back(plan);
      s.runs.push_back(
          Run("R1", "P", "claude", "S1", "/repo", RunStatus::active, timestamp::now(), std::nullopt, timestamp::now()));
    });
  }
  ~Linked() {
    store.reset();
    fs::remove_all(folder);
  }

  // Appends about `megabytes` of records.
  void grow(double megabytes) const {
    std::ofstream out(transcript, std::ios::binary | std::ios::app);
    std::string chunk;
    for (std::size_t i = 0, written = 0; written < megabytes * 1e6; ++i) {
      chunk += record(i);
      if (chunk.size() > (1 << 20)) {
        out << chunk;
        written += chunk.size();
        chunk.clear();
      }
    }
    out << chunk;
  }

  SessionWatch link() { return SessionWatcher(*store).link("R1", transcript.string(), SessionFormat::claude); }
};

void unchangedPoll(benchmark::State& state) {
  Linked linked;
  linked.grow(static_cast<double>(state.range(0)));
  linked.link();
  SessionWatcher watcher(*linked.store);
  double before = bytesRead();
  for (auto _ : state) benchmark::DoNotOptimize(watcher.poll());
  state.counters["transcript_MB"] = static_cast<double>(fs::file_size(linked.transcript)) / 1e6;
  state.counters["read_KiB"] = (bytesRead() - before) / 1024 / static_cast<double>(state.iterations());
  state.counters["store_and_state_KiB"] =
      static_cast<double>(fs::file_size(linked.store->url()) + fs::file_size(watcher.stateURL())) / 1024;
}

void backlogPoll(benchmark::State& state) {
  Linked linked;
  linked.grow(0.001);
  SessionWatch start = linked.link();
  linked.grow(static_cast<double>(state.range(0)));
  fs::path stateFile = SessionWatcher::defaultStateURL(linked.store->url());
  std::string startState = json::encode(std::vector<SessionWatch>{start}, json::JsonStyle::watchState());
  double heap = 0, read = 0;
  for (auto _ : state) {
    state.PauseTiming();
    files::writeAtomically(stateFile, startState);  // back behind the whole backlog
    std::size_t liveBefore = liveHeap;
    peakHeap = liveBefore;
    double readBefore = bytesRead();
    state.ResumeTiming();
    benchmark::DoNotOptimize(SessionWatcher(*linked.store).poll());
    state.PauseTiming();
    heap = std::max(heap, static_cast<double>(peakHeap - liveBefore));
    read = bytesRead() - readBefore;
    state.ResumeTiming();
  }
  state.counters["backlog_MB"] = static_cast<double>(fs::file_size(linked.transcript) - start.offset) / 1e6;
  state.counters["read_limit_MiB"] = static_cast<double>(SessionWatcher::kMaxChunk) / (1 << 20);
  state.counters["read_MiB"] = read / (1 << 20);
  state.counters["peak_heap_MiB"] = heap / (1 << 20);
}

}  // namespace

BENCHMARK(unchangedPoll)->Arg(1)->Arg(100)->Unit(benchmark::kMicrosecond);
BENCHMARK(backlogPoll)->Arg(3)->Arg(100)->Iterations(10)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
