/*
 * Picks the source of the input document: the file named by --input when that option has a value,
 * otherwise standard input.
 */
#include "cli/PlanInput.h"

#include <unistd.h>

#include "platform/Files.h"

namespace marlowick::MarlowickCLI {

std::string readInputDocument(const Arguments& arguments) {
  if (std::optional<std::string> path = value("--input", arguments)) return files::readStream(*path);
  return files::readDescriptor(STDIN_FILENO, "cannot read standard input");
}

}  // namespace marlowick::MarlowickCLI
