#pragma once

// What the companion's targets share: how a failed check stops the run, and a
// private folder for the files they read.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Files.h"
#include "support/CompanionSave.h"
#include "support/Scratch.h"
#include "wire/CompanionWire.h"

namespace marlowick::fuzz {

// A check that failed on this input: libFuzzer keeps the input as a crash.
[[noreturn]] inline void finding(std::string_view what, std::string_view detail = {}) {
  std::fprintf(stderr, "FINDING: %.*s\n", static_cast<int>(what.size()), what.data());
  if (!detail.empty()) std::fprintf(stderr, "%.*s\n", static_cast<int>(detail.size()), detail.data());
  std::abort();
}

// A fresh folder of this process for a target's files.
inline std::filesystem::path privateFolder(std::string_view name) {
  auto made = makeScratchFolder(name);
  if (!made) finding("cannot make a private folder", name);
  return *made;
}

template <class T>
T decodeOwnText(const std::string& text, std::string_view what) {
  try {
    return wire::CompanionWire::decode<T>(text);
  } catch (const json::DecodeError& error) {
    finding(what, text + "\n" + error.what());
  }
}

// A decoded wire value encodes to text that decodes again; from then on the
// text and the value stay the same (the first encoding may drop a
// timestamp's fraction).
template <class T>
void checkWireRoundTrip(const T& first) {
  std::string encoded = wire::CompanionWire::encode(first);
  T second = decodeOwnText<T>(encoded, "the decoder refuses the encoder's text");
  std::string again = wire::CompanionWire::encode(second);
  if (again != encoded) finding("encoding changes after a round trip", encoded + "\n" + again);
  if (!(decodeOwnText<T>(again, "the decoder refuses the encoder's text") == second)) {
    finding("the value changes after a round trip", again);
  }
  if (!(decodeOwnText<T>(wire::CompanionWire::encode(second, true), "the decoder refuses the pretty text") == second)) {
    finding("the pretty text decodes to another value", again);
  }
}

// The input as a file's whole content; a plain write, as a person's editor
// would leave it.
inline void writeFile(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out.flush()) finding("cannot write the input file", path.string());
}

// The input as the store's file, loaded; nothing when the store refuses it
// with a decoding error, the one answer it may give.
template <class Store>
auto loadInput(const Store& store, std::string_view bytes) -> std::optional<decltype(store.load())> {
  writeFile(store.url(), bytes);
  try {
    return store.load();
  } catch (const json::DecodeError&) {
    return std::nullopt;
  }
}

// A store's load, which must not refuse the store's own file.
template <class Store>
auto loadOwnFile(const Store& store) {
  try {
    return store.load();
  } catch (const json::DecodeError& error) {
    finding("the store refuses its own file", files::readFile(store.url()) + "\n" + error.what());
  }
}

// A value loaded from `store` saves and loads back; from then on the file and
// the value stay the same (the first save may drop a timestamp's fraction).
// Gives the value read back.
template <class Store, class Value>
Value checkFileRoundTrip(const Store& store, const Value& first) {
  saveAsItsWritersDo(store, first);
  std::string saved = files::readFile(store.url());
  Value second = loadOwnFile(store);
  saveAsItsWritersDo(store, second);
  std::string again = files::readFile(store.url());
  if (again != saved) finding("the file changes after a round trip", saved + "\n" + again);
  if (!(loadOwnFile(store) == second)) finding("the value changes after a round trip", again);
  return second;
}

inline std::string_view asText(const unsigned char* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace marlowick::fuzz
