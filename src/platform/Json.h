#pragma once

// Records declare their fields once; that list drives encoding in every
// rendering and decoding from a parsed document:
//
//   template <class Fields> void fields(Fields& f) {
//     f("id", id);                       // required, or optional when std::optional
//     f("status", status, TodoStatus::pending);  // reading default for missing or null
//     f.omitEmpty("options", options);   // empty list: no key; missing or null: empty
//   }
//
// Records with an irregular form instead provide
//   void encodeJson(json::JsonWriter&) const;
//   static void decodeJson(json::Decoder&, json::Node, T& into);
// and may still list every member in fields() for walks such as
// floorToWholeSeconds; encoding and decoding then use their own pair.
//
// Decoding writes into an existing value and reuses its storage (strings,
// lists), which makes re-reading a large document cheap. Every member must
// therefore be in the field list, or be set by decodeJson.

#include <algorithm>
#include <boost/json.hpp>
#include <concepts>
#include <cstdint>
#include <exception>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/Enum.h"
#include "platform/JsonDocument.h"
#include "platform/JsonWriter.h"
#include "platform/Timestamp.h"

namespace marlowick::json {

enum class DateReading {
  iso8601,           // "YYYY-MM-DDTHH:MM:SSZ" only
  rfc3339,           // the wire form, fraction allowed
  secondsSince2001,  // a JSON number
};

struct DecodeOptions {
  DateReading dates = DateReading::iso8601;
};

// Carries the options and the key path of the value being decoded, so that an
// error names where it happened ("plans[0].todos[2].status").
class Decoder {
 public:
  explicit Decoder(DecodeOptions options = {}) : options_(options) {}
  const DecodeOptions& options() const { return options_; }

  [[noreturn]] void fail(std::string_view problem, DecodeErrorKind kind = DecodeErrorKind::dataCorrupted) const;
  // The error fail() throws, for callers that raise it later or not at all.
  DecodeError error(std::string_view problem, DecodeErrorKind kind = DecodeErrorKind::dataCorrupted) const;
  std::string path() const;

  class Scope {
   public:
    Scope(Decoder& decoder, std::string_view key) : decoder_(decoder) { decoder_.push({key, 0}); }
    Scope(Decoder& decoder, std::size_t index) : decoder_(decoder) { decoder_.push({{}, index}); }
    ~Scope() { --decoder_.depth_; }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    Decoder& decoder_;
  };

  // Each checks the kind of `v` and fails with the path otherwise.
  Node object(Node v) const;
  Node array(Node v) const;
  std::string_view string(Node v) const;

 private:
  struct Segment {
    std::string_view key;  // empty data() for an array index
    std::size_t index;
  };
  // Entered on every value decoded, so it reuses its slots instead of
  // allocating.
  void push(Segment segment) {
    if (depth_ == path_.size()) {
      path_.push_back(segment);
    } else {
      path_[depth_] = segment;
    }
    ++depth_;
  }

  DecodeOptions options_;
  std::vector<Segment> path_;
  std::size_t depth_ = 0;
};

template <class T>
struct Codec;

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

// Only used to detect a field list; never called.
struct FieldProbe {
  template <class T>
  void operator()(std::string_view, T&) {}
  template <class T>
  void operator()(std::string_view, T&, const std::type_identity_t<T>&) {}
  template <class T>
  void omitEmpty(std::string_view, std::vector<T>&) {}
};

template <class T>
concept HasFields = std::is_class_v<T> && requires(T& t) {
  t.fields(std::declval<FieldProbe&>());
};

template <class T>
concept HasCustomJson = requires(const T& t, T& into, JsonWriter& w, Decoder& d, Node v) {
  t.encodeJson(w);
  T::decodeJson(d, v, into);
};

template <class T>
void encodeValue(JsonWriter& w, const T& value) {
  Codec<T>::encode(w, value);
}

template <class T>
void decodeValue(Decoder& d, Node v, T& into) {
  Codec<T>::decode(d, v, into);
}

class FieldEncoder {
 public:
  explicit FieldEncoder(JsonWriter& w) : w_(w) {}

  template <class T>
  void operator()(std::string_view key, const T& member) {
    if constexpr (IsOptional<T>::value) {
      if (!member) return;
    }
    w_.key(key);
    encodeValue(w_, member);
  }
  template <class T>
  void operator()(std::string_view key, const T& member, const std::type_identity_t<T>&) {
    w_.key(key);
    encodeValue(w_, member);
  }
  template <class T>
  void omitEmpty(std::string_view key, const std::vector<T>& member) {
    if (member.empty()) return;
    w_.key(key);
    encodeValue(w_, member);
  }

 private:
  JsonWriter& w_;
};

// What each kind of field does with its key's value, and without it.
namespace field {

template <class T>
void present(Decoder& d, std::string_view key, T& member, Node v) {
  if constexpr (IsOptional<T>::value) {
    if (v.isNull()) {
      member.reset();
      return;
    }
    Decoder::Scope scope(d, key);
    if (!member) member.emplace();
    decodeValue(d, v, *member);
  } else {
    Decoder::Scope scope(d, key);
    if (v.isNull()) d.fail("required value is null", DecodeErrorKind::valueNotFound);
    decodeValue(d, v, member);
  }
}

template <class T>
void present(Decoder& d, std::string_view key, T& member, Node v, const T& fallback) {
  if (v.isNull()) {
    member = fallback;
    return;
  }
  Decoder::Scope scope(d, key);
  decodeValue(d, v, member);
}

template <class T>
void missing(Decoder& d, std::string_view key, T& member) {
  if constexpr (IsOptional<T>::value) {
    member.reset();
  } else {
    Decoder::Scope scope(d, key);
    d.fail("missing required key", DecodeErrorKind::keyNotFound);
  }
}

template <class T>
void missing(Decoder&, std::string_view, T& member, const T& fallback) {
  member = fallback;
}

}  // namespace field

// Looks fields up by key in one object; for records whose form a field list
// cannot state. Of repeated keys the last counts.
class FieldDecoder {
 public:
  FieldDecoder(Decoder& d, Node object) : d_(d), object_(object) {}

  std::optional<Node> find(std::string_view key) const;

  template <class T>
  void operator()(std::string_view key, T& member) {
    if (auto v = find(key)) {
      field::present(d_, key, member, *v);
    } else {
      field::missing(d_, key, member);
    }
  }
  template <class T>
  void operator()(std::string_view key, T& member, const std::type_identity_t<T>& fallback) {
    if (auto v = find(key)) {
      field::present(d_, key, member, *v, fallback);
    } else {
      field::missing(d_, key, member, fallback);
    }
  }
  template <class T>
  void omitEmpty(std::string_view key, std::vector<T>& member) {
    (*this)(key, member, {});
  }

 private:
  Decoder& d_;
  Node object_;
};

namespace detail {

// The keys of a record's field list, in declaration order.
struct KeyCollector {
  std::vector<std::string_view>& keys;
  template <class T>
  void operator()(std::string_view key, T&) {
    keys.push_back(key);
  }
  template <class T>
  void operator()(std::string_view key, T&, const std::type_identity_t<T>&) {
    keys.push_back(key);
  }
  template <class T>
  void omitEmpty(std::string_view key, std::vector<T>&) {
    keys.push_back(key);
  }
};

template <class T>
const std::vector<std::string_view>& fieldKeys() {
  static const std::vector<std::string_view> keys = [] {
    std::vector<std::string_view> collected;
    T probe{};
    KeyCollector collector{collected};
    probe.fields(collector);
    if (collected.size() > 64) throw std::logic_error("a field list holds at most 64 fields");
    return collected;
  }();
  return keys;
}

// Decodes one member into the field at `target` of a field list.
struct MemberReader {
  Decoder& d;
  std::size_t target;
  Node value;
  std::size_t at = 0;
  template <class T>
  void operator()(std::string_view key, T& member) {
    if (at++ == target) field::present(d, key, member, value);
  }
  template <class T>
  void operator()(std::string_view key, T& member, const std::type_identity_t<T>& fallback) {
    if (at++ == target) field::present(d, key, member, value, fallback);
  }
  template <class T>
  void omitEmpty(std::string_view key, std::vector<T>& member) {
    if (at++ == target) field::present(d, key, member, value, {});
  }
};

// Settles the fields whose keys the object lacks.
struct MissingFields {
  Decoder& d;
  std::uint64_t seen;
  std::size_t at = 0;
  bool absent() { return !((seen >> at++) & 1); }
  template <class T>
  void operator()(std::string_view key, T& member) {
    if (absent()) field::missing(d, key, member);
  }
  template <class T>
  void operator()(std::string_view key, T& member, const std::type_identity_t<T>& fallback) {
    if (absent()) field::missing(d, key, member, fallback);
  }
  template <class T>
  void omitEmpty(std::string_view, std::vector<T>& member) {
    if (absent()) member.clear();
  }
};

// Members are matched to fields as they come; a document written in
// declaration order finds each key at the first comparison. `Reader` decodes
// one member: Reader{d, index, value}.
template <template <class...> class Reader, class T, class... Extra>
void decodeFields(Decoder& d, Node v, T& into, Extra&... extra) {
  const std::vector<std::string_view>& keys = fieldKeys<T>();
  auto lookup = [&](std::string_view key) {
    std::size_t i = 0;
    while (i < keys.size() && keys[i] != key) ++i;
    return i;
  };
  std::uint64_t seen = 0;
  std::size_t next = 0;
  for (auto [key, value] : d.object(v).members()) {
    std::size_t index = next < keys.size() && keys[next] == key ? next : lookup(key);
    if (index == keys.size()) continue;  // not ours
    next = index + 1;
    seen |= std::uint64_t{1} << index;
    Reader<Extra...> reader{d, index, value, extra...};
    into.fields(reader);
  }
  std::uint64_t all = keys.size() == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << keys.size()) - 1;
  if (seen != all) {
    MissingFields missing{d, seen};
    into.fields(missing);
  }
}

template <class...>
using PlainMemberReader = MemberReader;

// What a scan of a record's lists carries: the caller's each(key, element),
// and the first failure of each list whose elements were decoded while the
// text was parsed, by the list's place in the document.
// With `keep`, the elements are decoded into the list itself instead, and
// `filled` counts them by key.
template <class Each>
struct ScanState {
  Each& each;
  const Document& document;
  bool keep = false;
  std::vector<std::pair<std::uint32_t, std::exception_ptr>> failures{};
  std::vector<std::pair<std::string_view, std::size_t>> filled{};

  const std::exception_ptr* failureOf(std::uint32_t array) const {
    for (const auto& [place, failure] : failures) {
      if (place == array) return &failure;
    }
    return nullptr;
  }
  std::size_t& filledOf(std::string_view key) {
    for (auto& [list, count] : filled) {
      if (list == key) return count;
    }
    return filled.emplace_back(key, 0).second;
  }
};

// Decodes one element of a list member (by key) of `into` while the text is
// parsed; true when it took the element. A failure is kept for its list,
// whose remaining elements are then only parsed.
template <class T, class Each>
struct ElementScanner {
  T& into;
  ScanState<Each>& state;
  DecodeOptions options;

  bool operator()(const Element& element) {
    bool taken = false;
    Visit visit{*this, element, taken};
    into.fields(visit);
    return taken;
  }

  struct Visit {
    ElementScanner& scanner;
    const Element& element;
    bool& taken;

    template <class M>
    void operator()(std::string_view, M&, const std::type_identity_t<M>& = {}) {}
    template <class E>
    void operator()(std::string_view name, std::vector<E>& member, const std::type_identity_t<std::vector<E>>& = {}) {
      if (name != element.key) return;
      taken = true;
      if (scanner.state.failureOf(element.array)) return;
      Decoder d(scanner.options);
      Decoder::Scope inKey(d, element.key);
      Decoder::Scope inIndex(d, element.index);
      std::size_t at = scanner.state.keep ? element.index : 0;
      if (at == 0 && scanner.state.keep) {
        // As many more as the rest of the text holds of elements this long,
        // in no more memory than that text takes: a list is then grown once,
        // and room never touched costs nothing.
        std::size_t more = element.rest / std::max(element.text.size(), sizeof(E));
        member.reserve(1 + more);
      }
      if (member.size() <= at) member.resize(at + 1);  // elements already there are decoded over
      try {
        decodeValue(d, element.node, member[at]);
      } catch (const DecodeError&) {
        scanner.state.failures.emplace_back(element.array, std::current_exception());
        return;
      }
      if (scanner.state.keep) {
        scanner.state.filledOf(element.key) = at + 1;
      } else {
        scanner.state.each(element.key, std::as_const(member[at]), element.text);
      }
    }
    template <class E>
    void omitEmpty(std::string_view name, std::vector<E>& member) {
      (*this)(name, member);
    }
  };
};

// As MemberReader, but a list member's elements are decoded one by one into
// one reused element and handed to each(key, element), not kept; a list
// whose elements went while parsing gives its failure at its turn.
template <class State>
struct ScanningMemberReader : MemberReader {
  ScanningMemberReader(Decoder& d, std::size_t target, Node value, State& state)
      : MemberReader{d, target, value}, state(state) {}
  State& state;

  using MemberReader::operator();
  template <class T>
  void omitEmpty(std::string_view key, std::vector<T>& member) {
    (*this)(key, member, {});
  }
  // The steps of field::present and Codec<std::vector<T>>::decode, in their order.
  template <class T>
  void operator()(std::string_view key, std::vector<T>& member) {
    if (at++ != target) return;
    Decoder::Scope scope(d, key);
    if (value.isNull()) d.fail("required value is null", DecodeErrorKind::valueNotFound);
    scan(key, member);
  }
  template <class T>
  void operator()(std::string_view key, std::vector<T>& member, const std::type_identity_t<std::vector<T>>& fallback) {
    if (at++ != target) return;
    if (value.isNull()) {
      member = fallback;
      return;
    }
    Decoder::Scope scope(d, key);
    scan(key, member);
  }

 private:
  template <class T>
  void scan(std::string_view key, std::vector<T>& member) {
    Node array = d.array(value);
    if (const std::exception_ptr* failure = state.failureOf(state.document.placeOf(array))) {
      std::rethrow_exception(*failure);
    }
    if (state.keep) {
      member.resize(state.filledOf(key));
      return;
    }
    member.resize(1);
    std::size_t i = 0;
    for (Node element : array.elements()) {
      Decoder::Scope scope(d, i++);
      decodeValue(d, element, member.front());
      state.each(key, std::as_const(member.front()), std::string_view());
    }
    member.clear();
  }
};

}  // namespace detail

template <HasFields T>
requires(!HasCustomJson<T>) struct Codec<T> {
  static void encode(JsonWriter& w, const T& value) {
    w.beginObject();
    FieldEncoder fields(w);
    const_cast<T&>(value).fields(fields);  // the encoder only reads
    w.endObject();
  }
  static void decode(Decoder& d, Node v, T& into) { detail::decodeFields<detail::PlainMemberReader>(d, v, into); }
};

template <HasCustomJson T>
struct Codec<T> {
  static void encode(JsonWriter& w, const T& value) { value.encodeJson(w); }
  static void decode(Decoder& d, Node v, T& into) { T::decodeJson(d, v, into); }
};

template <>
struct Codec<std::string> {
  static void encode(JsonWriter& w, const std::string& value) { w.string(value); }
  static void decode(Decoder& d, Node v, std::string& into) { into.assign(d.string(v)); }
};

template <>
struct Codec<bool> {
  static void encode(JsonWriter& w, bool value) { w.boolean(value); }
  static void decode(Decoder& d, Node v, bool& into) {
    if (v.kind() != NodeKind::boolean) d.fail("expected a boolean", DecodeErrorKind::typeMismatch);
    into = v.boolean();
  }
};

// Reads a JSON number as an integer only when it is exact and in range.
std::optional<std::int64_t> exactInt64(const boost::json::value& v);
std::optional<std::uint64_t> exactUInt64(const boost::json::value& v);
std::optional<std::int64_t> exactInt64(Node v);
std::optional<std::uint64_t> exactUInt64(Node v);

template <std::integral T>
requires(!std::same_as<T, bool>) struct Codec<T> {
  static void encode(JsonWriter& w, T value) {
    if constexpr (std::is_signed_v<T>) {
      w.integer(value);
    } else {
      w.unsignedInteger(value);
    }
  }
  static void decode(Decoder& d, Node v, T& into) {
    if (!v.isNumber()) d.fail("expected an integer", DecodeErrorKind::typeMismatch);
    if constexpr (std::is_signed_v<T>) {
      auto n = exactInt64(v);
      if (!n || *n < std::numeric_limits<T>::min() || *n > std::numeric_limits<T>::max()) {
        d.fail("number is not an integer in range");
      }
      into = static_cast<T>(*n);
    } else {
      auto n = exactUInt64(v);
      if (!n || *n > std::numeric_limits<T>::max()) d.fail("number is not an integer in range");
      into = static_cast<T>(*n);
    }
  }
};

template <>
struct Codec<double> {
  static void encode(JsonWriter& w, double value) { w.number(value); }
  static void decode(Decoder& d, Node v, double& into) {
    if (!v.isNumber()) d.fail("expected a number", DecodeErrorKind::typeMismatch);
    into = v.toDouble();
  }
};

template <>
struct Codec<Timestamp> {
  static void encode(JsonWriter& w, Timestamp value) { w.timestamp(value); }
  static void decode(Decoder& d, Node v, Timestamp& into);
};

template <StringEnum E>
struct Codec<E> {
  static void encode(JsonWriter& w, E value) { w.string(toString(value)); }
  static void decode(Decoder& d, Node v, E& into) {
    std::string_view text = d.string(v);
    auto value = parseEnum<E>(text);
    if (!value) d.fail("cannot initialize from invalid value \"" + std::string(text) + "\"");
    into = *value;
  }
};

template <class Range>
void encodeArray(JsonWriter& w, const Range& values) {
  w.beginArray();
  for (const auto& value : values) encodeValue(w, value);
  w.endArray();
}

template <class T>
struct Codec<std::vector<T>> {
  static void encode(JsonWriter& w, const std::vector<T>& values) { encodeArray(w, values); }
  static void decode(Decoder& d, Node v, std::vector<T>& into) {
    Node array = d.array(v);
    into.resize(array.size());  // elements already there are decoded over
    std::size_t i = 0;
    for (Node element : array.elements()) {
      Decoder::Scope scope(d, i);
      decodeValue(d, element, into[i++]);
    }
  }
};

// A set travels as an array; duplicates in the array collapse.
template <class T>
struct Codec<std::set<T>> {
  static void encode(JsonWriter& w, const std::set<T>& values) { encodeArray(w, values); }
  static void decode(Decoder& d, Node v, std::set<T>& into) {
    Node array = d.array(v);
    into.clear();
    std::size_t i = 0;
    for (Node element : array.elements()) {
      Decoder::Scope scope(d, i++);
      T value{};
      decodeValue(d, element, value);
      into.insert(std::move(value));
    }
  }
};

// A map keyed by text travels as an object.
template <class T>
struct Codec<std::map<std::string, T>> {
  static void encode(JsonWriter& w, const std::map<std::string, T>& values) {
    w.beginObject();
    for (const auto& [key, value] : values) {
      w.key(key);
      encodeValue(w, value);
    }
    w.endObject();
  }
  static void decode(Decoder& d, Node v, std::map<std::string, T>& into) {
    Node object = d.object(v);
    into.clear();
    for (auto [key, member] : object.members()) {
      Decoder::Scope scope(d, key);
      T value{};
      decodeValue(d, member, value);
      into.insert_or_assign(std::string(key), std::move(value));
    }
  }
};

// Inside containers an absent optional is written as null.
template <class T>
struct Codec<std::optional<T>> {
  static void encode(JsonWriter& w, const std::optional<T>& value) {
    if (value) {
      encodeValue(w, *value);
    } else {
      w.null();
    }
  }
  static void decode(Decoder& d, Node v, std::optional<T>& into) {
    if (v.isNull()) {
      into.reset();
      return;
    }
    if (!into) into.emplace();
    decodeValue(d, v, *into);
  }
};

template <>
struct Codec<boost::json::value> {
  static void encode(JsonWriter& w, const boost::json::value& value) { w.value(value); }
};

// Parses JSON text strictly (no comments, no trailing commas, UTF-8 only).
// Throws DecodeError with the parser's reason.
boost::json::value parse(std::string_view text);
// The same into the caller's storage, which must outlive the value.
boost::json::value parse(std::string_view text, boost::json::storage_ptr storage);

template <class T>
void encode(JsonWriter& w, const T& value) {
  encodeValue(w, value);
}

template <class T>
std::string encode(const T& value, JsonStyle style) {
  JsonWriter w(style);
  encodeValue(w, value);
  return w.take();
}

// Decodes a parsed document into `into`, reusing its storage. On failure
// `into` holds a mix of old and new values.
template <class T>
void decodeInto(Node root, T& into, DecodeOptions options = {}) {
  Decoder d(options);
  decodeValue(d, root, into);
}

// Parses `text` into `document` and checks it as decodeInto<T> would, with
// the same checks in the same order and so the same first error, but keeps
// none of the record's own lists: their elements are decoded one at a time,
// while the text is parsed, into one reused element, handed to
// each(key, element, its text) and dropped. The document keeps the rest, and
// `into` holds it decoded, with empty lists.
template <HasFields T, class Each>
void scanText(Document& document, std::string_view text, T& into, Each&& each, DecodeOptions options = {}) {
  detail::ScanState<std::remove_reference_t<Each>> state{each, document};
  detail::ElementScanner<T, std::remove_reference_t<Each>> scanner{into, state, options};
  document.parse(text, std::ref(scanner));
  Decoder d(options);
  detail::decodeFields<detail::ScanningMemberReader>(d, document.root(), into, state);
}

// Whether the root object repeats a key: the last counts, which a list
// decoded while parsing cannot tell.
bool repeatsRootKey(Node root);

// Parses `text` into `document` and decodes it into `into`, reusing its
// storage, exactly as decodeInto would; but the elements of the record's own
// lists are decoded while the text is parsed and then dropped from the
// document, which so never holds more than one of them.
template <HasFields T>
void parseAndDecode(Document& document, std::string_view text, T& into, DecodeOptions options = {}) {
  auto none = [](std::string_view, const auto&, std::string_view) {};
  detail::ScanState<decltype(none)> state{none, document, true};
  detail::ElementScanner<T, decltype(none)> scanner{into, state, options};
  document.parse(text, std::ref(scanner));
  if (document.root().kind() == NodeKind::object && repeatsRootKey(document.root())) {
    document.parse(text);
    decodeInto(document.root(), into, options);
    return;
  }
  Decoder d(options);
  detail::decodeFields<detail::ScanningMemberReader>(d, document.root(), into, state);
}

namespace detail {

// Walks the field lists down to every instant.
struct SecondFloor {
  template <class T>
  void operator()(std::string_view, T& member) {
    visit(member);
  }
  template <class T>
  void operator()(std::string_view, T& member, const std::type_identity_t<T>&) {
    visit(member);
  }
  template <class T>
  void omitEmpty(std::string_view, std::vector<T>& member) {
    visit(member);
  }

  void visit(Timestamp& t) { t = std::chrono::floor<std::chrono::seconds>(t); }
  template <class T>
  void visit(std::optional<T>& value) {
    if (value) visit(*value);
  }
  template <class T>
  void visit(std::vector<T>& values) {
    for (T& value : values) visit(value);
  }
  template <class T>
  void visit(std::map<std::string, T>& values) {
    for (auto& entry : values) visit(entry.second);
  }
  template <HasFields T>
  void visit(T& record) {
    record.fields(*this);
  }
  template <class T>
  void visit(T&) {}  // text, numbers, flags, enums: no instant inside
};

}  // namespace detail

// Rounds every instant in `value` down to its whole second: what a rendering
// with whole-second dates reads back.
template <class T>
void floorToWholeSeconds(T& value) {
  detail::SecondFloor floor;
  floor.visit(value);
}

template <class T>
T decodeText(std::string_view text, DecodeOptions options = {}) {
  Document document;
  document.parse(text);
  T value{};
  decodeInto(document.root(), value, options);
  return value;
}

// Runs `decode` over the bytes of the side file `file`; a decoding error it
// throws names the file (DecodeError::inFile), so that a person can tell
// which of the files beside the store to repair.
template <class Decode>
auto decodingFile(const std::string& file, Decode decode) -> decltype(decode()) {
  try {
    return decode();
  } catch (const DecodeError& error) {
    throw error.inFile(file);
  }
}

// decodeText for the bytes of the side file `file`.
template <class T>
T decodeFileText(const std::string& file, std::string_view text, DecodeOptions options = {}) {
  return decodingFile(file, [&] { return decodeText<T>(text, options); });
}

}  // namespace marlowick::json
