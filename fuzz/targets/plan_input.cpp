// A plan input file as `marlowick register-plan --input`, `register-local-plan
// --input` and `quorin start --input` read it, then turned into the plan the
// command registers. Whatever decodes must encode and decode back to itself.

#include <cstdint>
#include <string>
#include <string_view>

#include "cli/PlanInput.h"
#include "core/model/Plan.h"
#include "core/model/StoreError.h"
#include "platform/Json.h"
#include "support/Scratch.h"

namespace {

using namespace marlowick;
using MarlowickCLI::LocalPlanInput;
using MarlowickCLI::PlanInput;

constexpr const char* kTarget = "plan_input";

// Encodes with the store's style, decodes that text back, and fails unless the value is equal and
// a second encoding gives the very same bytes.
template <class T>
void checkRoundTrip(const T& value, const char* what) {
  std::string encoded = json::encode(value, json::JsonStyle::store());
  T again;
  try {
    // If the encoder writes something its own decoder refuses, that is a failure, not a refused
    // input.
    again = json::decodeText<T>(encoded);
  } catch (const json::DecodeError& error) {
    fuzz::fail(kTarget, std::string(what) + ": its own encoding does not decode: " + error.what());
  }
  if (!(again == value)) fuzz::fail(kTarget, std::string(what) + ": decodes to a different value after encoding");
  // Equal values can still encode differently, so the bytes are compared too.
  if (json::encode(again, json::JsonStyle::store()) != encoded) {
    fuzz::fail(kTarget, std::string(what) + ": encodes to different bytes the second time");
  }
}

// A DecodeError only means the file was refused, which is an allowed outcome, so it becomes
// nullopt; any other exception escapes.
template <class T>
std::optional<T> readInput(const MarlowickCLI::Arguments& arguments) {
  try {
    return MarlowickCLI::readInput<T>(arguments);
  } catch (const json::DecodeError&) {
    return std::nullopt;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Built once, so every input overwrites the same file in the scratch folder.
  static const std::string path = (fuzz::scratchFolder() / "plan.json").string();
  fuzz::replaceFile(path, std::string_view(reinterpret_cast<const char*>(data), size));

  // The one file is read as each command reads it; an input may decode as both, either or neither.
  if (auto input = readInput<PlanInput>({"register-plan", "--input", path})) {
    checkRoundTrip(*input, "plan input");
    // A missing id becomes "generated", and the creation time is fixed at 1'700'000'000 seconds,
    // so one input always builds the same plan.
    Plan plan = Plan::gitHubPlan(input->id.value_or("generated"), input->repository, input->issueNumber,
                                 input->issueURL, input->title, todos(input->todos), 0,
                                 timestamp::fromUnixSeconds(std::int64_t{1'700'000'000}), std::nullopt);
    checkRoundTrip(plan, "registered plan");
  }
  if (auto input = readInput<LocalPlanInput>({"register-local-plan", "--input", path})) {
    checkRoundTrip(*input, "local plan input");
    Plan plan = Plan::localPlan("generated", input->title, todos(input->todos), input->workspacePath,
                                input->creationRequestKey, 0, timestamp::fromUnixSeconds(std::int64_t{1'700'000'000}));
    checkRoundTrip(plan, "registered local plan");
  }
  return 0;
}
