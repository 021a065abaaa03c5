#include "mcp/ToolCatalogue.h"

#include <algorithm>
#include <string>
#include <vector>

#include "core/model/Vocabulary.h"
#include "mcp/GitHubTools.h"
#include "mcp/PlanTools.h"
#include "mcp/RunTools.h"
#include "mcp/SessionTools.h"
#include "wire/CompanionWire.h"

namespace marlowick::MarlowickMCP {

namespace {

using boost::json::array;
using boost::json::object;

object typed(std::string_view type) { return object{{"type", type}}; }

template <class Values>
array words(const Values& values) {
  array out;
  for (auto value : values) out.emplace_back(toString(value));
  return out;
}

object todosSchema() {
  object properties{{"id", typed("string")},
                    {"description", typed("string")},
                    {"acceptance", typed("string")},
                    {"stage", typed("string")},
                    {"owner", object{{"type", "string"}, {"enum", words(kAllTaskOwners)}}}};
  object item{{"type", "object"}, {"required", array{"id", "description"}}, {"properties", std::move(properties)}};
  return object{{"type", "array"}, {"minItems", 1}, {"items", std::move(item)}};
}

object evidenceSchema() { return object{{"type", "array"}, {"items", typed("string")}}; }

// One argument's schema, and whether its reader requires it.
struct Described {
  object schema;
  bool required;
};

Described describe(const std::string&) { return {typed("string"), true}; }
Described describe(std::int64_t) { return {typed("integer"), true}; }
Described describe(bool) { return {typed("boolean"), true}; }
template <StringEnum E>
Described describe(E) {
  return {typed("string"), true};
}
Described describe(const std::optional<std::string>&) { return {typed("string"), false}; }
Described describe(std::optional<std::int64_t>) { return {typed("integer"), false}; }
template <StringEnum E>
Described describe(std::optional<E>) {
  return {typed("string"), false};
}
Described describe(const std::optional<Ask>&) { return {askSchema(), false}; }
Described describe(const std::vector<std::string>&) { return {evidenceSchema(), false}; }
Described describe(const std::vector<Todo>&) { return {todosSchema(), true}; }
template <class T>
Described describe(const Deferred<T>&) {
  return describe(T{});
}

// Writes a tool's input schema from its field list; the mirror of ArgumentReader.
class SchemaWriter {
 public:
  template <class T>
  void operator()(std::string_view key, const T& member, Listing listing = Listing::asRead) {
    add(key, describe(member), listing);
  }
  void operator()(std::string_view key, bool, bool /*fallback*/, Listing listing = Listing::asRead) {
    add(key, {typed("boolean"), false}, listing);
  }
  void operator()(std::string_view key, const std::string&, FreshUUID) { add(key, {typed("string"), false}); }
  void operator()(std::string_view key, const std::string&, EmptyAllowed) { add(key, {typed("string"), true}); }
  template <StringEnum E, std::size_t N>
  void operator()(std::string_view key, E, const std::array<E, N>& choices) {
    add(key, {object{{"type", "string"}, {"enum", words(choices)}}, true});
  }

  object take() {
    std::sort(required_.begin(), required_.end());
    required_.erase(std::unique(required_.begin(), required_.end()), required_.end());
    array requiredNames;
    for (auto name : required_) requiredNames.emplace_back(name);
    return object{{"type", "object"},
                  {"properties", std::move(properties_)},
                  {"required", std::move(requiredNames)},
                  {"additionalProperties", false}};
  }

 private:
  void add(std::string_view key, Described described, Listing listing = Listing::asRead) {
    if (listing == Listing::unlisted) return;
    properties_[key] = std::move(described.schema);
    if (listing == Listing::required || (listing != Listing::unread && described.required)) required_.push_back(key);
  }

  object properties_;
  std::vector<std::string_view> required_;
};

template <ToolDeclaration T>
object inputSchema() {
  T tool;
  SchemaWriter writer;
  tool.fields(writer);
  return writer.take();
}

template <ToolDeclaration T>
boost::json::value call(const Arguments& arguments, QuorinStore& store) {
  T tool;
  ArgumentReader reader(arguments);
  tool.fields(reader);
  return tool.run(store);
}

template <ToolDeclaration T>
constexpr Tool declare() {
  return {T::name, T::description, inputSchema<T>, call<T>};
}

// Every tool of the server, in the order "tools/list" gives them.
constexpr Tool kCatalogue[] = {
    declare<ConnectGitHub>(),
    declare<DisconnectGitHub>(),
    declare<PreviewGitHubSync>(),
    declare<PublishGitHubSnapshot>(),
    declare<CreateConnectedIssue>(),
    declare<Health>(),
    declare<VerifyReporting>(),
    declare<RegisterPlan>(),
    declare<RegisterLocalPlan>(),
    declare<ListLocalPlans>(),
    declare<GetTrackingSettings>(),
    declare<SetTrackingSettings>(),
    declare<GetSessionTracking>(),
    declare<SetSessionTracking>(),
    declare<GetPlan>(),
    declare<StartRun>(),
    declare<WatchSession>(),
    declare<UnwatchSession>(),
    declare<WatchStatus>(),
    declare<SetNextTask>(),
    declare<StartTask>(),
    declare<CompleteTask>(),
    declare<UpdateTask>(),
    declare<ReportActivity>(),
    declare<FinishRun>(),
    declare<ResolveAsk>(),
    declare<DeletePlan>(),
    declare<ArchivePlan>(),
    declare<UnarchivePlan>(),
    declare<SetTaskOwner>(),
    declare<RecordHumanDecision>(),
};

}  // namespace

const Tool* findTool(std::string_view name) {
  for (const auto& tool : kCatalogue) {
    if (tool.name == name) return &tool;
  }
  return nullptr;
}

object askSchema() {
  namespace limits = wire::CompanionWire;
  object properties{
      {"text", object{{"type", "string"},
                      {"minLength", 1},
                      {"maxLength", limits::askTextMaxLength},
                      {"description", "One sentence to the person, ideally a question"}}},
      {"kind", object{{"type", "string"},
                      {"enum", words(wire::kAllAskKinds)},
                      {"description",
                       "decide: choose or approve; check: look at or try something; unblock: provide something "
                       "outside the agent's reach"}}},
      {"options", object{{"type", "array"},
                         {"maxItems", limits::askOptionsMaxCount},
                         {"items", object{{"type", "string"}, {"maxLength", limits::askOptionMaxLength}}},
                         {"description", "The choices, for a decision"}}},
      {"where", object{{"type", "string"},
                       {"maxLength", limits::askWhereMaxLength},
                       {"description", "Where to act: a URL, device, app or session"}}}};
  return object{{"type", "object"},
                {"required", array{"text", "kind"}},
                {"additionalProperties", false},
                {"description",
                 "What you need from the person, addressed to them. Good: 'Should the panel open on hover or on "
                 "click?' Bad: 'Implemented the panel; waiting on design.'"},
                {"properties", std::move(properties)}};
}

array tools() {
  array out;
  for (const auto& tool : kCatalogue) {
    out.emplace_back(
        object{{"name", tool.name}, {"description", tool.description}, {"inputSchema", tool.inputSchema()}});
  }
  return out;
}

}  // namespace marlowick::MarlowickMCP
