#include "core/model/SyncBatch.h"

#include <stdexcept>

#include "platform/Crypto.h"

namespace marlowick {

namespace {

std::string progressLine(const Todo& todo) {
  std::string line = "- [";
  line += todo.status == TodoStatus::completed ? "x" : " ";
  line += "] ";
  line += todo.id;
  line += " \u2014 ";
  line += todo.description;
  line += " (";
  line += toString(todo.owner);
  line += ", ";
  line += toString(todo.status);
  line += ")";
  return line;
}

std::string progressBody(const Plan& plan) {
  std::string body = "### Marlowick progress\n\n";
  for (std::size_t i = 0; i < plan.todos.size(); ++i) {
    if (i > 0) body += '\n';
    body += progressLine(plan.todos[i]);
  }
  return body;
}

}  // namespace

SyncBatch SyncBatch::make(Plan plan, std::vector<std::string> eventIDs) {
  SyncBatch batch;
  batch.id = crypto::newUUID();
  // The body and its hash are taken from plan before plan is moved into the batch.
  batch.body = progressBody(plan);
  batch.hash = crypto::sha256Hex(batch.body);
  batch.plan = std::move(plan);
  batch.eventIDs = std::move(eventIDs);
  return batch;
}

std::string SyncBatch::marker() const {
  if (!plan.github) throw std::logic_error("a progress marker needs a connected plan");
  return "<!-- marlowick:" + plan.id + ":" + plan.github->generation + ":" + hash + " -->";
}

}  // namespace marlowick
