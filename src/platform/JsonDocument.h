#pragma once

// A parsed JSON text as one flat array of entries in document order. Strings
// point into the text wherever they need no unescaping, so building one costs
// little more than validating the text, and a document reused from parse to
// parse allocates next to nothing. It accepts exactly what the tree parser
// (json::parse) accepts and reads the same values.

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace marlowick::json {

// The four ways a decoding fails, which strict readers tell apart.
enum class DecodeErrorKind : std::uint8_t { dataCorrupted, keyNotFound, valueNotFound, typeMismatch };

class DecodeError : public std::runtime_error {
 public:
  // Text that is not JSON at all: data corrupted, at the root.
  explicit DecodeError(const std::string& what)
      : std::runtime_error(what), kind_(DecodeErrorKind::dataCorrupted), problem_(what) {}
  // A value that does not fit its record; what() names the path and the problem.
  DecodeError(DecodeErrorKind kind, std::string codingPath, std::string problem);

  DecodeErrorKind kind() const { return kind_; }
  // Keys and indexes from the root to the failing value, "plans[0].todos[2]"; empty at the root.
  const std::string& codingPath() const { return codingPath_; }
  // The problem alone, without the path.
  const std::string& problem() const { return problem_; }
  // The same error read from the file `file`: its description led by the
  // file's name, "<file>: ...", as the file layer's errors are.
  DecodeError inFile(const std::string& file) const;

 private:
  DecodeError(const std::string& what, const DecodeError& from)
      : std::runtime_error(what), kind_(from.kind_), codingPath_(from.codingPath_), problem_(from.problem_) {}

  DecodeErrorKind kind_;
  std::string codingPath_;
  std::string problem_;
};

// What a text over a document's limit gives; a reader that sees a file is
// over the limit gives it before reading a byte.
DecodeError documentTooLarge();

enum class NodeKind : std::uint8_t { null, boolean, int64, uint64, double_, string, array, object };

namespace detail {

// 16 bytes: a store takes one entry for every 18 bytes or so of its text.
struct Entry {
  std::uint32_t size;         // string length; element or member count
  std::uint32_t kindAndSpan;  // the kind in the top 3 bits; below, the entries this value takes
  static constexpr unsigned kSpanBits = 29;
  static constexpr std::uint32_t kSpanMask = (std::uint32_t{1} << kSpanBits) - 1;
  NodeKind kind() const { return static_cast<NodeKind>(kindAndSpan >> kSpanBits); }
  std::uint32_t span() const { return kindAndSpan & kSpanMask; }
  void set(NodeKind kind, std::uint32_t span) { kindAndSpan = static_cast<std::uint32_t>(kind) << kSpanBits | span; }
  union {
    const char* text;
    std::int64_t int64;
    std::uint64_t uint64;
    double double_;
    bool boolean;
  };
};

static_assert(sizeof(Entry) == 16);

}  // namespace detail

// One value of a document; valid while the document is unchanged.
class Node {
 public:
  explicit Node(const detail::Entry* entry) : entry_(entry) {}

  NodeKind kind() const { return entry_->kind(); }
  bool isNull() const { return kind() == NodeKind::null; }
  bool isNumber() const {
    return kind() == NodeKind::int64 || kind() == NodeKind::uint64 || kind() == NodeKind::double_;
  }

  // Each accessor expects the matching kind.
  bool boolean() const { return entry_->boolean; }
  std::int64_t int64() const { return entry_->int64; }
  std::uint64_t uint64() const { return entry_->uint64; }
  double double_() const { return entry_->double_; }
  std::string_view string() const { return {entry_->text, entry_->size}; }
  // Any number, as the nearest double.
  double toDouble() const;
  // Elements of an array or members of an object.
  std::size_t size() const { return entry_->size; }

  class Elements;
  class Members;
  Elements elements() const;  // of an array
  Members members() const;    // of an object: (key, value) in document order

 private:
  friend class Document;
  const detail::Entry* entry_;
};

class Node::Elements {
 public:
  class iterator {
   public:
    using value_type = Node;
    using difference_type = std::ptrdiff_t;
    explicit iterator(const detail::Entry* at) : at_(at) {}
    Node operator*() const { return Node(at_); }
    iterator& operator++() {
      at_ += at_->span();
      return *this;
    }
    bool operator==(const iterator&) const = default;

   private:
    const detail::Entry* at_;
  };
  explicit Elements(const detail::Entry* array) : array_(array) {}
  iterator begin() const { return iterator(array_ + 1); }
  iterator end() const { return iterator(array_ + array_->span()); }

 private:
  const detail::Entry* array_;
};

class Node::Members {
 public:
  class iterator {
   public:
    using value_type = std::pair<std::string_view, Node>;
    using difference_type = std::ptrdiff_t;
    explicit iterator(const detail::Entry* at) : at_(at) {}
    std::pair<std::string_view, Node> operator*() const { return {Node(at_).string(), Node(at_ + 1)}; }
    iterator& operator++() {
      at_ += 1 + at_[1].span();
      return *this;
    }
    bool operator==(const iterator&) const = default;

   private:
    const detail::Entry* at_;  // the member's key
  };
  explicit Members(const detail::Entry* object) : object_(object) {}
  iterator begin() const { return iterator(object_ + 1); }
  iterator end() const { return iterator(object_ + object_->span()); }

 private:
  const detail::Entry* object_;
};

inline Node::Elements Node::elements() const { return Elements(entry_); }
inline Node::Members Node::members() const { return Members(entry_); }

// An element of an array that is a member of the root object, as soon as it
// is parsed.
struct Element {
  std::uint32_t array;   // the array's place, see Document::placeOf
  std::string_view key;  // the member's
  std::size_t index;
  Node node;
  std::string_view text;  // the element's own text, which parses alone
  std::size_t rest;       // bytes of text after the element
};

// Sees each Element; returning true drops it, so that it takes no memory and
// is not among the array's elements.
using ElementHook = std::function<bool(const Element& element)>;

class Document {
 public:
  // The longest text a document holds (2^29 - 1 bytes): every entry takes at
  // least one byte of text, so no span outgrows its bits.
  static constexpr std::size_t kMaxTextBytes = detail::Entry::kSpanMask;

  // A document that refuses a text over `maxBytes` (never above kMaxTextBytes).
  explicit Document(std::size_t maxBytes = kMaxTextBytes) : maxBytes_(std::min(maxBytes, kMaxTextBytes)) {}

  // Parses `text` strictly (no comments, no trailing commas, UTF-8 only,
  // nothing after the value). The text must outlive every node taken from
  // this parse. Throws DecodeError with the parser's reason, "document too
  // large" for a text over this document's limit.
  void parse(std::string_view text, const ElementHook& hook = {});

  Node root() const { return Node(entries_.data()); }
  // Where a node of this parse stands, the same during and after it.
  std::uint32_t placeOf(Node node) const { return static_cast<std::uint32_t>(node.entry_ - entries_.data()); }

 private:
  friend class DocumentParser;

  std::vector<detail::Entry> entries_;
  std::vector<std::uint32_t> open_;    // containers not yet closed
  std::deque<std::string> unescaped_;  // strings that differ from their text; a deque never moves them
  std::size_t maxBytes_;
};

}  // namespace marlowick::json
