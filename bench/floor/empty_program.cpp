// The floors of the whole-process figures: a C++ program that loads the
// shared libraries the core links, and at most reads or rewrites the store
// with the same file calls as the store itself.
//
//   empty_program                  start-up alone
//   empty_program read FILE        start-up, then read FILE
//   empty_program write FILE       start-up, then read FILE, write it to a temporary, fsync, rename
#include <exception>
#include <filesystem>
#include <iostream>
#include <string_view>

#include "platform/Files.h"

using namespace marlowick;

int main(int argc, char** argv) {
  if (argc == 1) return 0;
  if (argc != 3) return 2;
  const std::string_view mode = argv[1];
  const std::filesystem::path store = argv[2];
  if (mode != "read" && mode != "write") return 2;
  try {
    std::string bytes = files::readFile(store);
    if (mode == "write") files::writeAtomically(store, bytes, "tmp");
  } catch (const std::exception& error) {
    std::cerr << error.what() << '\n';
    return 1;
  }
  return 0;
}
