// The evidence scrubber: every pattern family on adversarial texts of 10,000,
// 100,000 and 1,000,000 characters (a linear scrubber takes about ten times as
// long for ten times the text; the ratios are printed at the end), and the cost
// of scrubbing the free text of a generated store's active plans as one
// publish does.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "GeneratedStore.h"
#include "TimesReporter.h"
#include "companion/EvidenceScrubber.h"
#include "core/views/ActiveWork.h"
#include "platform/Json.h"
#include "wire/CompanionWire.h"

using namespace marlowick;
namespace scrubber = CompanionEvidenceScrubber;

namespace {

// `unit` repeated to at least `length` bytes, between `head` and `tail`.
std::string repeated(std::string_view head, std::string_view unit, std::size_t length, std::string_view tail = {}) {
  std::string text(head);
  while (text.size() < length) text += unit;
  text += tail;
  return text;
}

struct Family {
  const char* name;
  std::string (*make)(std::size_t length);
};

// Each text makes its patterns try, and fail, from as many places as it can.
const Family kFamilies[] = {
    {"whitespace", [](std::size_t n) { return repeated("", "a \t\n\u200d\u00a0", n); }},
    {"completion", [](std::size_t n) { return repeated("Agent-reported completion via ", "x", n); }},
    {"authorization_short", [](std::size_t n) { return repeated("", "bearer abcde ", n); }},
    {"authorization_long", [](std::size_t n) { return repeated("Bearer ", "a", n); }},
    {"key_value_unclosed", [](std::size_t n) { return repeated("password=\"", "a ", n); }},
    {"key_value_many", [](std::size_t n) { return repeated("", "token=x ", n); }},
    {"key_value_environment", [](std::size_t n) { return repeated("", "DB_PGPASSWORD_X=", n); }},
    {"authorization_header", [](std::size_t n) { return repeated("", "Authorization: Token abcde ", n); }},
    {"user_option", [](std::size_t n) { return repeated("", "-u a -u=b --user ", n); }},
    {"password_option", [](std::size_t n) { return repeated("", "docker login -u a sshpass -x --password -p ", n); }},
    {"netrc", [](std::size_t n) { return repeated("", "machine a login b machine ", n); }},
    {"cookie_pairs", [](std::size_t n) { return repeated("Cookie: a=b", "; c=d", n); }},
    {"registry_auth_unclosed", [](std::size_t n) { return repeated("", "\"auth\": \"x ", n); }},
    {"private_key_blocks",
     [](std::size_t n) { return repeated("", "-----BEGIN PRIVATE KEY----- a -----END PRIVATE KEY----- ", n); }},
    {"private_key_unclosed", [](std::size_t n) { return repeated("kept ", "-----BEGIN EC PRIVATE KEY----- a ", n); }},
    {"email_one_at", [](std::size_t n) { return repeated("", "a", n, "@b"); }},
    {"email_many_at", [](std::size_t n) { return repeated("", "a@", n); }},
    {"jwt_prefixes", [](std::size_t n) { return repeated("", "eyJ", n, ".ab"); }},
    {"hex_31", [](std::size_t n) { return repeated("", "0123456789abcdef0123456789abcdeg", n); }},
    {"token_prefixes", [](std::size_t n) { return repeated("", "ghp_abcdefgsk-abcdefgAKIAABCDEFGHIJK", n); }},
    {"fraction",
     [](std::size_t n) { return repeated("", "1", n / 2, std::string(1, '/').append(n / 2, '1').append("x")); }},
    {"issue_reference", [](std::size_t n) { return repeated("a/", "b", n, "#1x"); }},
    {"path_segments", [](std::size_t n) { return repeated("", "/a", n); }},
    {"github_link", [](std::size_t n) { return repeated("https://github.com", "/a", n); }},
    {"github_link_query", [](std::size_t n) { return repeated("https://www.github.com/o/r?", "a=1&", n); }},
    {"generic_token", [](std::size_t n) { return repeated("", "a1", n, "#"); }},
    {"prose",
     [](std::size_t n) {
       return repeated("", "Ran (ctest) in ~/src: 41/42 passed, see owner/repo#12 and https://github.com/o/r/pull/3. ",
                       n);
     }},
};

void familyBench(benchmark::State& state, const Family* family) {
  std::string text = family->make(static_cast<std::size_t>(state.range(0)));
  std::size_t outputBytes = 0;
  for (auto _ : state) {
    std::string scrubbed = scrubber::scrub(text);
    outputBytes = scrubbed.size();
    benchmark::DoNotOptimize(scrubbed);
  }
  // The engine's give-up answer would make any time meaningless.
  if (outputBytes == scrubber::redactedPlaceholder.size()) state.SkipWithError("the scrubber withheld the text");
  state.counters["chars"] = static_cast<double>(wire::CompanionWire::codePointLength(text));
}

// Cutting at half the length walks the grapheme boundaries of half the text.
void capBench(benchmark::State& state) {
  std::string text =
      repeated("", "e\u0301\U0001F469\u200D\U0001F4BB\U0001F1EB\U0001F1F7 ", static_cast<std::size_t>(state.range(0)));
  std::int64_t scalars = wire::CompanionWire::codePointLength(text);
  for (auto _ : state) benchmark::DoNotOptimize(scrubber::cap(text, scalars / 2));
  state.counters["chars"] = static_cast<double>(scalars);
}

#define TEXT_SIZES Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)

[[maybe_unused]] const bool kRegistered = [] {
  for (const Family& family : kFamilies) {
    benchmark::RegisterBenchmark((std::string("scrub/") + family.name).c_str(), familyBench, &family)->TEXT_SIZES;
  }
  benchmark::RegisterBenchmark("cap/graphemes", capBench)->TEXT_SIZES;
  return true;
}();

// About 4.7 MB: 100 plans of 20 todos, 10,000 events, as the store benchmark.
// Every title, description and evidence text of the plans the active-work view
// shows at the store's own time is scrubbed and capped at its wire limit.
void activePlansBench(benchmark::State& state) {
  StoreSnapshot store = bench::generateStore(100, 20, 10000);
  Timestamp now = store.plans.front().updatedAt;
  std::set<std::string> active = ActiveWork::planIDs(store, now);
  std::vector<const Plan*> plans;
  for (const Plan& plan : store.plans) {
    if (active.empty() || active.contains(plan.id)) plans.push_back(&plan);
  }
  if (active.empty()) std::printf("no plan is active in the generated store: scrubbing all %zu\n", plans.size());

  double texts = 0;
  double bytes = 0;
  for (auto _ : state) {
    texts = bytes = 0;
    for (const Plan* plan : plans) {
      std::string title = scrubber::scrubAndCap(plan->title, wire::CompanionWire::titleMaxLength);
      benchmark::DoNotOptimize(title);
      texts += 1;
      bytes += static_cast<double>(plan->title.size());
      for (const Todo& todo : plan->todos) {
        std::string description = scrubber::scrubAndCap(todo.description, wire::CompanionWire::descriptionMaxLength);
        benchmark::DoNotOptimize(description);
        texts += 1;
        bytes += static_cast<double>(todo.description.size());
        for (const std::string& evidence : todo.evidence) {
          std::string scrubbed = scrubber::scrubAndCap(evidence, wire::CompanionWire::evidenceSummaryMaxLength);
          benchmark::DoNotOptimize(scrubbed);
          texts += 1;
          bytes += static_cast<double>(evidence.size());
        }
      }
    }
  }
  state.counters["store_MB"] = static_cast<double>(json::encode(store, json::JsonStyle::store()).size()) / 1e6;
  state.counters["active_plans"] = static_cast<double>(active.size());
  state.counters["texts"] = texts;
  state.counters["text_KB"] = bytes / 1e3;
  state.counters["per_text"] =
      benchmark::Counter(texts, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(activePlansBench)->Unit(benchmark::kMillisecond);

// For each family, the times at the three sizes and how each grew with ten
// times the text.
class GrowthReporter : public bench::TimesReporter {
  void summarise(const Times& times) override {
    std::map<std::string, std::map<long, double>> bySize;  // benchmark -> characters -> ms
    for (const auto& [args, byName] : times) {
      if (args.empty()) continue;
      for (const auto& [name, ms] : byName) bySize[name][std::stol(args)] = ms;
    }
    std::printf("\n%-26s %12s %12s %12s %10s %10s\n", "family", "10k ms", "100k ms", "1M ms", "x 100k/10k",
                "x 1M/100k");
    for (const auto& [name, sizes] : bySize) {
      auto at = [&](long size) {
        auto found = sizes.find(size);
        return found == sizes.end() ? 0.0 : found->second;
      };
      double small = at(10000), medium = at(100000), large = at(1000000);
      std::printf("%-26s %12.3f %12.3f %12.3f %10.1f %10.1f\n", name.c_str(), small, medium, large,
                  small > 0 ? medium / small : 0.0, medium > 0 ? large / medium : 0.0);
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  GrowthReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
}
