/*
 * Builds plans, reads their GitHub facts through the optional connection, and maps plans to and
 * from the store's JSON. Encoding writes the leading fields, then a nested "github" object or
 * null, then the trailing fields, and then repeats the connection's facts as flat keys. Decoding
 * follows "github" when that key is present and otherwise rebuilds a connection from the flat
 * keys. Every connection getter returns nullopt for a local plan.
 */
#include "core/model/Plan.h"

#include <utility>

#include "platform/Crypto.h"

namespace marlowick {

Plan Plan::gitHubPlan(std::string id, std::string repository, std::int64_t issueNumber, std::string issueURL,
                      std::string title, std::vector<Todo> todos, std::int64_t revision, Timestamp updatedAt,
                      std::optional<std::string> lastSyncedProgressHash) {
  Plan plan;
  plan.id = std::move(id);
  // Only the synced hash carries over; the comment URL, error, lease and last sync time start
  // empty, and the generation is new.
  plan.github = GitHubConnection{.issueURL = std::move(issueURL),
                                 .repository = std::move(repository),
                                 .issueNumber = issueNumber,
                                 .generation = crypto::newUUID(),
                                 .lastSyncedProgressHash = std::move(lastSyncedProgressHash)};
  plan.title = std::move(title);
  plan.todos = std::move(todos);
  plan.revision = revision;
  plan.updatedAt = updatedAt;
  return plan;
}

Plan Plan::localPlan(std::string localID, std::string title, std::vector<Todo> todos,
                     std::optional<std::string> workspacePath, std::optional<std::string> creationRequestKey,
                     std::int64_t revision, Timestamp updatedAt) {
  Plan plan;
  plan.id = std::move(localID);
  plan.title = std::move(title);
  plan.todos = std::move(todos);
  plan.revision = revision;
  plan.updatedAt = updatedAt;
  plan.workspacePath = std::move(workspacePath);
  plan.creationRequestKey = std::move(creationRequestKey);
  return plan;
}

std::optional<std::string> Plan::repository() const {
  if (!github) return std::nullopt;
  return github->repository;
}

std::optional<std::int64_t> Plan::issueNumber() const {
  if (!github) return std::nullopt;
  return github->issueNumber;
}

std::optional<std::string> Plan::issueURL() const {
  if (!github) return std::nullopt;
  return github->issueURL;
}

std::optional<std::string> Plan::lastSyncedProgressHash() const {
  if (!github) return std::nullopt;
  return github->lastSyncedProgressHash;
}

void Plan::setLastSyncedProgressHash(std::optional<std::string> hash) {
  if (github) github->lastSyncedProgressHash = std::move(hash);
}

const Todo* Plan::nextTodo() const {
  if (!nextTodoID) return nullptr;
  for (const Todo& todo : todos) {
    if (todo.id == *nextTodoID && !todo.isResolved()) return &todo;
  }
  return nullptr;
}

std::string Plan::displaySubtitle() const {
  if (!github) return "Local";
  return github->repository + " #" + std::to_string(github->issueNumber);
}

void Plan::encodeJson(json::JsonWriter& w) const {
  // The const_cast is needed because leadingFields() and trailingFields() take the encoder by
  // non-const member access.
  Plan& self = const_cast<Plan&>(*this);  // the encoder only reads
  json::FieldEncoder f(w);
  w.beginObject();
  self.leadingFields(f);
  w.key("github");
  if (github) {
    json::encodeValue(w, *github);
  } else {
    w.null();  // the one key of the store written as null
  }
  self.trailingFields(f);
  // Older readers know only these flat keys.
  f("source", source());
  // A local plan writes empty strings and 0 here, not null, so older readers still find every flat
  // key.
  f("repository", github ? github->repository : std::string());
  f("issueNumber", github ? github->issueNumber : std::int64_t{0});
  f("issueURL", github ? github->issueURL : std::string());
  f("lastSyncedProgressHash", lastSyncedProgressHash());
  w.endObject();
}

namespace {

// A plan written before connections were nested: its GitHub facts are the flat keys.
std::optional<GitHubConnection> legacyConnection(json::FieldDecoder& f, const std::string& planID) {
  std::optional<PlanSource> source;
  f("source", source);
  // Only an explicit local source yields no connection; a missing source still builds one, with
  // absent keys taking their empty or zero defaults.
  if (source == PlanSource::local) return std::nullopt;
  GitHubConnection connection;
  f("issueURL", connection.issueURL, {});
  f("repository", connection.repository, {});
  f("issueNumber", connection.issueNumber, 0);
  f("lastSyncedProgressHash", connection.lastSyncedProgressHash);
  // Derived from the plan ID, so every decode of the same legacy record gives the same generation.
  connection.generation = "legacy:" + planID;
  return connection;
}

}  // namespace

void Plan::decodeJson(json::Decoder& d, json::Node v, Plan& plan) {
  json::FieldDecoder f(d, d.object(v));
  plan.leadingFields(f);
  // A "github" key, even null, decides alone; the flat keys count only without it.
  if (std::optional<json::Node> github = f.find("github")) {
    if (github->isNull()) {
      plan.github.reset();
    } else {
      json::Decoder::Scope scope(d, "github");
      // Decodes into the connection already present, creating one only when the plan has none.
      if (!plan.github) plan.github.emplace();
      json::decodeValue(d, *github, *plan.github);
    }
  } else {
    plan.github = legacyConnection(f, plan.id);
  }
  plan.trailingFields(f);
}

}  // namespace marlowick
