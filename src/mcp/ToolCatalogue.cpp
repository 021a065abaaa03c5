/*
 * Builds the server's tool list, writing each tool's input schema from the same field list that
 * ArgumentReader fills, so what is advertised matches what is read. A default-constructed tool is
 * handed a SchemaWriter, which turns each member into a property through the `describe` overloads
 * and notes which ones are required. Nested records recurse through recordSchema, using the notes
 * of their InputForm. declare<T> erases each tool to a Tool of function pointers, and call<T>
 * fills a fresh tool with ArgumentReader before running it. Lookups scan kCatalogue in order.
 */
#include "mcp/ToolCatalogue.h"

#include <algorithm>
#include <span>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "core/model/Vocabulary.h"
#include "mcp/GitHubTools.h"
#include "mcp/PlanTools.h"
#include "mcp/RunTools.h"
#include "mcp/SessionTools.h"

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

object evidenceSchema() { return object{{"type", "array"}, {"items", typed("string")}}; }

// Every word in the enum's table, in table order; `words` instead lists only the choices a field
// gives.
template <StringEnum E>
array allWords() {
  array out;
  for (const auto& entry : enumNames(E{})) out.emplace_back(entry.name);
  return out;
}

template <json::HasFields R>
object recordSchema();

// One argument's schema, and whether its reader requires it.
struct Described {
  object schema;
  bool required;
};

// A bare type is required because its reader throws when the key is missing; an optional one is
// not, since absence reads as none.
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
// A string list reads as empty when absent, so it is never listed as required.
Described describe(const std::vector<std::string>&) { return {evidenceSchema(), false}; }
template <json::HasFields R>
Described describe(const R&) {
  return {recordSchema<R>(), true};
}
template <json::HasFields R>
Described describe(const std::optional<R>&) {
  return {recordSchema<R>(), false};
}
template <json::HasFields R>
Described describe(const std::vector<R>&) {
  // Matches the reader, which refuses a missing key, a value that is not an array, and an empty
  // array.
  return {object{{"type", "array"}, {"minItems", 1}, {"items", recordSchema<R>()}}, true};
}
template <class T>
Described describe(const Deferred<T>&) {
  // Described as the type it is later read as, so a Deferred<std::string> is a required string.
  return describe(T{});
}

// The words of an enum, and the note's limits and description, in the order
// clients have always been sent them.
object noted(const object& base, const FieldNote& note, const array* words) {
  // Only the type is carried over from the base; the other keys are rebuilt in a fixed order. For
  // a list, base type "array" skips the top-level maxLength, so a note with maxLength 80 lands on
  // the items instead.
  object out{{"type", base.at("type")}};
  if (note.minLength) out["minLength"] = *note.minLength;
  if (note.maxLength && base.at("type").as_string() == "string") out["maxLength"] = *note.maxLength;
  if (words) out["enum"] = *words;
  if (const auto* items = base.if_contains("items")) {
    if (note.maxItems) out["maxItems"] = *note.maxItems;
    object item = items->as_object();
    if (note.maxLength) item["maxLength"] = *note.maxLength;
    out["items"] = std::move(item);
  }
  if (!note.description.empty()) out["description"] = note.description;
  return out;
}

// Maps an enum, or an optional of one, to that enum, and anything else to void, so wordsOf knows
// whether a member has words to list.
template <class T>
struct EnumOf {
  using type = void;
};
template <StringEnum E>
struct EnumOf<E> {
  using type = E;
};
template <StringEnum E>
struct EnumOf<std::optional<E>> {
  using type = E;
};

// Writes a tool's input schema, or a nested record's, from its field list;
// the mirror of ArgumentReader.
class SchemaWriter {
 public:
  SchemaWriter() = default;
  // Of a nested record: its enums list their words, its notes are added.
  explicit SchemaWriter(std::span<const FieldNote> notes) : nested_(true), notes_(notes) {}

  template <class T>
  void operator()(std::string_view key, const T& member, Listing listing = Listing::asRead) {
    // At the top level wordsOf gives none, so a tool's own enum arguments are plain strings with
    // no word list.
    add(key, describe(member), listing, wordsOf<typename EnumOf<T>::type>());
  }
  void operator()(std::string_view key, bool, bool /*fallback*/, Listing listing = Listing::asRead) {
    // Never required, because an absent flag takes its fallback.
    add(key, {typed("boolean"), false}, listing);
  }
  template <class S>
  void operator()(std::string_view key, const S&, EmptyAllowed) {
    // Listed as required even though the reader accepts an empty string.
    add(key, {typed("string"), true});
  }
  template <class T>
  void operator()(std::string_view key, const std::optional<T>&, ReadRequired) {
    // Described as the bare type, so the field is required to match its required reader.
    add(key, describe(T{}));
  }
  template <class E, std::size_t N>
  void operator()(std::string_view key, const E&, const std::array<E, N>& choices) {
    // Only the given choices are listed, and the field is required, as the reader demands one of
    // them.
    add(key, {object{{"type", "string"}, {"enum", words(choices)}}, true});
  }
  template <class E, std::size_t N>
  void operator()(std::string_view key, const std::optional<E>&, const std::array<E, N>& choices) {
    add(key, {object{{"type", "string"}, {"enum", words(choices)}}, true});
  }
  // Described exactly as an ordinary string list, which is likewise never required.
  void omitEmpty(std::string_view key, const std::vector<std::string>& member) { (*this)(key, member); }

  // {"type", "properties", "required" (sorted), "additionalProperties": false}
  object toolSchema() {
    // Sorting first lets unique drop repeats: ["runID", "note", "runID"] becomes ["note",
    // "runID"].
    std::sort(required_.begin(), required_.end());
    required_.erase(std::unique(required_.begin(), required_.end()), required_.end());
    return object{{"type", "object"},
                  {"properties", std::move(properties_)},
                  {"required", requiredNames()},
                  {"additionalProperties", false}};
  }

  // {"type", "required" (as declared), closed: "additionalProperties": false, "description", "properties"}
  template <class R>
  object recordSchema() {
    // Each note must match a field that was added; a note whose key names no field leaves
    // notesUsed_ short and fails here.
    if (notesUsed_ != notes_.size()) throw std::logic_error("a field note names no field");
    object out{{"type", "object"}, {"required", requiredNames()}};
    if (InputForm<R>::closed) out["additionalProperties"] = false;
    if (!InputForm<R>::description.empty()) out["description"] = InputForm<R>::description;
    out["properties"] = std::move(properties_);
    return out;
  }

 private:
  template <class E>
  std::optional<array> wordsOf() {
    if constexpr (std::is_void_v<E>) {
      return std::nullopt;
    } else {
      // Only nested records list the enum's words.
      if (!nested_) return std::nullopt;
      return allWords<E>();
    }
  }

  void add(std::string_view key, Described described, Listing listing = Listing::asRead,
           const std::optional<array>& enumeration = std::nullopt) {
    // An unlisted field is read but left out of the schema entirely; an unread field is still
    // listed but never required.
    if (listing == Listing::unlisted) return;
    if (nested_) {
      auto note = std::find_if(notes_.begin(), notes_.end(), [&](const FieldNote& n) { return n.key == key; });
      if (note != notes_.end()) ++notesUsed_;
      if (note != notes_.end() || enumeration) {
        described.schema =
            noted(described.schema, note != notes_.end() ? *note : FieldNote{}, enumeration ? &*enumeration : nullptr);
      }
    }
    properties_[key] = std::move(described.schema);
    // Required when the field forces it, or when its reader requires it and the field is not
    // `unread`.
    if (listing == Listing::required || (listing != Listing::unread && described.required)) required_.push_back(key);
  }

  array requiredNames() const {
    array names;
    for (auto name : required_) names.emplace_back(name);
    return names;
  }

  bool nested_ = false;
  std::span<const FieldNote> notes_;
  std::size_t notesUsed_ = 0;
  object properties_;
  std::vector<std::string_view> required_;
};

template <json::HasFields R>
object recordSchema() {
  R record{};
  SchemaWriter writer(InputForm<R>::notes);
  record.fields(writer);
  return writer.recordSchema<R>();
}

template <ToolDeclaration T>
object inputSchema() {
  // The tool is built only to walk its field list; its member values are never used.
  T tool;
  SchemaWriter writer;
  tool.fields(writer);
  return writer.toolSchema();
}

template <ToolDeclaration T>
boost::json::value call(const Arguments& arguments, QuorinStore& store) {
  // A fresh tool per call; an invalid argument throws while fields are read, before `run` reaches
  // the store.
  T tool;
  ArgumentReader reader(arguments);
  tool.fields(reader);
  return tool.run(store);
}

template <ToolDeclaration T>
constexpr Tool declare() {
  // The schema is built on demand through the function pointer, not stored in the table.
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

// A linear scan, so the first tool declared with a name is the one found.
const Tool* findTool(std::string_view name) {
  for (const auto& tool : kCatalogue) {
    if (tool.name == name) return &tool;
  }
  return nullptr;
}

// Every schema is rebuilt on each call.
array tools() {
  array out;
  for (const auto& tool : kCatalogue) {
    out.emplace_back(
        object{{"name", tool.name}, {"description", tool.description}, {"inputSchema", tool.inputSchema()}});
  }
  return out;
}

}  // namespace marlowick::MarlowickMCP
