#include "platform/JsonDocument.h"

#include <algorithm>
#include <boost/json/parse.hpp>
#include <charconv>
#include <limits>
#include <system_error>

#include "platform/TextScan.h"

namespace marlowick::json {

namespace {

// As deep as the tree parser goes.
constexpr std::size_t kMaxDepth = 512;

DecodeError corrupted(std::string_view reason) {
  return DecodeError("The data couldn't be read because it isn't in the correct format: " + std::string(reason));
}

[[noreturn]] void refuse(std::string_view reason) { throw corrupted(reason); }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void appendUTF8(std::string& out, char32_t scalar) {
  if (scalar < 0x80) {
    out.push_back(static_cast<char>(scalar));
  } else if (scalar < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (scalar >> 6)));
    out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
  } else if (scalar < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (scalar >> 12)));
    out.push_back(static_cast<char>(0x80 | ((scalar >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (scalar >> 18)));
    out.push_back(static_cast<char>(0x80 | ((scalar >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((scalar >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
  }
}

}  // namespace

// A strict one-pass parser (RFC 8259, UTF-8 only, nothing after the value)
// that appends entries as it goes. Plain string text, the bulk of a store,
// is checked eight bytes at a time and never copied.
class DocumentParser {
 public:
  DocumentParser(Document& document, std::string_view text, const ElementHook& hook)
      : document_(document), hook_(hook), p_(text.data()), end_(text.data() + text.size()) {}

  void run() {
    for (;;) {
      value();
      // A scalar or an empty container: one entry.
      if (hook_) completed(static_cast<std::uint32_t>(entries().size() - 1));
      // Close what the value completed, then go on to the next element or
      // member, or finish.
      for (;;) {
        skipSpace();
        if (document_.open_.empty()) {
          if (p_ != end_) refuse("extra data");
          return;
        }
        if (p_ == end_) refuse("incomplete JSON");
        std::uint32_t at = document_.open_.back();
        bool object = entries()[at].kind() == NodeKind::object;
        ++entries()[at].size;
        char c = *p_++;
        if (c == ',') {
          if (object) member();
          break;
        }
        if (c != (object ? '}' : ']')) refuse("syntax error");
        std::uint32_t closed = close();
        if (hook_) completed(closed);
      }
    }
  }

 private:
  std::vector<detail::Entry>& entries() { return document_.entries_; }

  [[gnu::always_inline]] detail::Entry& add(NodeKind kind, std::uint32_t size = 0) {
    detail::Entry entry;
    entry.size = size;
    entry.set(kind, 1);
    entries().push_back(entry);
    return entries().back();
  }

  [[gnu::always_inline]] void skipSpace() {
    // Compact text, as the store is written, has none.
    while (p_ != end_ && static_cast<unsigned char>(*p_) <= ' ' &&
           (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) {
      ++p_;
    }
  }

  // One value; a container is only opened here, and filled by run().
  void value() {
    for (;;) {
      skipSpace();
      if (p_ == end_) refuse("incomplete JSON");
      if (document_.open_.size() == 2) elementBegin_ = p_;
      switch (*p_) {
        case '{':
        case '[': {
          bool object = *p_++ == '{';
          open(object ? NodeKind::object : NodeKind::array);
          skipSpace();
          if (p_ != end_ && *p_ == (object ? '}' : ']')) {
            ++p_;
            close();
            return;
          }
          if (object) member();
          continue;  // with the first element's value
        }
        case '"':
          string();
          return;
        case 't':
          literal("true");
          add(NodeKind::boolean).boolean = true;
          return;
        case 'f':
          literal("false");
          add(NodeKind::boolean).boolean = false;
          return;
        case 'n':
          literal("null");
          add(NodeKind::null).int64 = 0;
          return;
        default:
          if (*p_ == '-' || isDigit(*p_)) {
            number();
            return;
          }
          refuse("syntax error");
      }
    }
  }

  // A member's key and colon; its value follows.
  void member() {
    skipSpace();
    if (p_ == end_) refuse("incomplete JSON");
    if (*p_ != '"') refuse("syntax error");
    string();
    skipSpace();
    if (p_ == end_) refuse("incomplete JSON");
    if (*p_++ != ':') refuse("syntax error");
  }

  void open(NodeKind kind) {
    if (document_.open_.size() >= kMaxDepth) refuse("too deep");
    document_.open_.push_back(static_cast<std::uint32_t>(entries().size()));
    add(kind);
  }

  std::uint32_t close() {
    std::uint32_t at = document_.open_.back();
    if (document_.open_.size() == 2) {
      entries()[at].size -= dropped_;  // the dropped elements are not there
      dropped_ = 0;
    }
    document_.open_.pop_back();
    entries()[at].set(entries()[at].kind(), static_cast<std::uint32_t>(entries().size() - at));
    return at;
  }

  // The value starting at entry `start` is complete: hands it to the hook
  // when it is an element of an array in the root object.
  void completed(std::uint32_t start) {
    const std::vector<std::uint32_t>& open = document_.open_;
    if (open.size() != 2 || entries()[open[0]].kind() != NodeKind::object) return;
    std::uint32_t array = open[1];
    if (entries()[array].kind() != NodeKind::array) return;
    Element element{array,
                    Node(&entries()[array - 1]).string(),
                    entries()[array].size,  // counts the dropped ones until the array closes
                    Node(&entries()[start]),
                    std::string_view(elementBegin_, static_cast<std::size_t>(p_ - elementBegin_)),
                    static_cast<std::size_t>(end_ - p_)};
    if (hook_(element)) {
      entries().resize(start);
      ++dropped_;
    }
  }

  void literal(std::string_view word) {
    for (char c : word) {
      if (p_ == end_) refuse("incomplete JSON");
      if (*p_++ != c) refuse("syntax error");
    }
  }

  // Advances over plain text up to the quote, backslash, control or
  // non-ASCII byte that needs a look, or to the end.
  [[gnu::always_inline]] void skipPlain() {
    p_ = scan::skipPlainBlocks(p_, end_);
    while (p_ != end_ && static_cast<unsigned char>(*p_) >= 0x20 && static_cast<unsigned char>(*p_) < 0x80 &&
           *p_ != '"' && *p_ != '\\') {
      ++p_;
    }
  }

  // Takes the byte skipPlain stopped at. True at the closing quote, false at
  // a backslash; non-ASCII text is checked and passed over.
  [[gnu::always_inline]] bool stop() {
    for (;;) {
      if (p_ == end_) refuse("incomplete JSON");
      unsigned char c = static_cast<unsigned char>(*p_);
      if (c == '"') return true;
      if (c == '\\') return false;
      if (c < 0x20) refuse("illegal control character");
      std::size_t length = scan::validSequence(p_, static_cast<std::size_t>(end_ - p_));
      if (length == 0) refuse("invalid UTF-8");
      p_ += length;
      skipPlain();
    }
  }

  [[gnu::always_inline]] void string() {
    const char* start = ++p_;
    skipPlain();
    if (stop()) {
      add(NodeKind::string, static_cast<std::uint32_t>(p_ - start)).text = start;
      ++p_;
      return;
    }
    std::string& out = document_.unescaped_.emplace_back(start, p_);
    for (;;) {
      escape(out);
      const char* run = p_;
      skipPlain();
      bool closed = stop();
      out.append(run, p_);
      if (closed) break;
    }
    ++p_;
    add(NodeKind::string, static_cast<std::uint32_t>(out.size())).text = out.data();
  }

  // One escape sequence, at its backslash.
  void escape(std::string& out) {
    if (++p_ == end_) refuse("incomplete JSON");
    char c = *p_++;
    switch (c) {
      case '"':
        out.push_back('"');
        return;
      case '\\':
        out.push_back('\\');
        return;
      case '/':
        out.push_back('/');
        return;
      case 'b':
        out.push_back('\b');
        return;
      case 'f':
        out.push_back('\f');
        return;
      case 'n':
        out.push_back('\n');
        return;
      case 'r':
        out.push_back('\r');
        return;
      case 't':
        out.push_back('\t');
        return;
      case 'u':
        break;
      default:
        refuse("syntax error");
    }
    char32_t scalar = hex4();
    if (scalar >= 0xDC00 && scalar <= 0xDFFF) refuse("illegal trailing surrogate");
    if (scalar >= 0xD800 && scalar <= 0xDBFF) {
      for (char expected : {'\\', 'u'}) {
        if (p_ == end_) refuse("incomplete JSON");
        if (*p_++ != expected) refuse("syntax error");
      }
      char32_t low = hex4();
      if (low < 0xDC00 || low > 0xDFFF) refuse("illegal trailing surrogate");
      scalar = 0x10000 + ((scalar - 0xD800) << 10) + (low - 0xDC00);
    }
    appendUTF8(out, scalar);
  }

  char32_t hex4() {
    char32_t value = 0;
    for (int i = 0; i < 4; ++i) {
      if (p_ == end_) refuse("incomplete JSON");
      int digit = hexValue(*p_++);
      if (digit < 0) refuse("expected hex digit");
      value = value << 4 | static_cast<char32_t>(digit);
    }
    return value;
  }

  void digits() {
    if (p_ == end_) refuse("incomplete JSON");
    if (!isDigit(*p_)) refuse("syntax error");
    while (p_ != end_ && isDigit(*p_)) ++p_;
  }

  void number() {
    const char* start = p_;
    bool negative = *p_ == '-';
    if (negative) ++p_;
    if (p_ == end_) refuse("incomplete JSON");
    std::uint64_t magnitude = 0;
    bool overflow = false;
    if (*p_ == '0') {
      ++p_;
    } else if (isDigit(*p_)) {
      for (; p_ != end_ && isDigit(*p_); ++p_) {
        auto digit = static_cast<std::uint64_t>(*p_ - '0');
        if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) overflow = true;
        magnitude = magnitude * 10 + digit;
      }
    } else {
      refuse("syntax error");
    }
    bool fraction = false;
    if (p_ != end_ && *p_ == '.') {
      ++p_;
      digits();
      fraction = true;
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      digits();
      fraction = true;
    }
    constexpr std::uint64_t kLowest = std::uint64_t{1} << 63;  // magnitude of the lowest int64
    if (fraction || overflow || (negative && magnitude > kLowest)) {
      // Rare in our files. Boost decides what it refuses; the value is the
      // nearest double, as json::parse reads it, and beyond a double's range
      // Boost's infinity or zero.
      boost::system::error_code error;
      boost::json::value tree = boost::json::parse(boost::json::string_view(start, p_ - start), error);
      if (error) refuse(error.message());
      double nearest = 0;
      if (std::from_chars(start, p_, nearest).ec != std::errc()) nearest = tree.to_number<double>();
      add(NodeKind::double_).double_ = nearest;
    } else if (negative) {
      add(NodeKind::int64).int64 =
          magnitude == kLowest ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(magnitude);
    } else if (magnitude <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      add(NodeKind::int64).int64 = static_cast<std::int64_t>(magnitude);
    } else {
      add(NodeKind::uint64).uint64 = magnitude;
    }
  }

  Document& document_;
  const ElementHook& hook_;
  std::uint32_t dropped_ = 0;           // of the array at depth 2 being parsed
  const char* elementBegin_ = nullptr;  // of the value at depth 3 being parsed
  const char* p_;
  const char* end_;
};

void Document::parse(std::string_view text, const ElementHook& hook) {
  entries_.clear();
  open_.clear();
  unescaped_.clear();
  if (text.size() > maxBytes_) throw documentTooLarge();
  // More than a store needs (an entry per 18 bytes or so): reserving spares a
  // large first parse repeated regrowth and copying.
  entries_.reserve(text.size() / 12 + 16);
  try {
    DocumentParser(*this, text, hook).run();
  } catch (...) {
    entries_.clear();
    throw;
  }
}

DecodeError documentTooLarge() { return corrupted("document too large"); }

DecodeError::DecodeError(DecodeErrorKind kind, std::string codingPath, std::string problem)
    : std::runtime_error("The data couldn't be read because it isn't in the correct format: " +
                         (codingPath.empty() ? problem : codingPath + ": " + problem)),
      kind_(kind),
      codingPath_(std::move(codingPath)),
      problem_(std::move(problem)) {}

DecodeError DecodeError::inFile(const std::string& file) const { return DecodeError(file + ": " + what(), *this); }

double Node::toDouble() const {
  switch (kind()) {
    case NodeKind::int64:
      return static_cast<double>(int64());
    case NodeKind::uint64:
      return static_cast<double>(uint64());
    default:
      return double_();
  }
}

}  // namespace marlowick::json
