#include "platform/JsonDocument.h"

#include <boost/json/basic_parser_impl.hpp>

#include <limits>

namespace marlowick::json {

using boost::json::error_code;
using boost::json::string_view;

// Receives the parser's events and appends them to the document.
struct DocumentBuilder {
  static constexpr std::size_t max_object_size = std::numeric_limits<std::uint32_t>::max();
  static constexpr std::size_t max_array_size = std::numeric_limits<std::uint32_t>::max();
  static constexpr std::size_t max_key_size = std::numeric_limits<std::uint32_t>::max();
  static constexpr std::size_t max_string_size = std::numeric_limits<std::uint32_t>::max();

  DocumentBuilder(Document& document, std::string_view text) : document_(document), text_(text) {}

  bool on_document_begin(error_code&) { return true; }
  bool on_document_end(error_code&) { return true; }

  bool on_array_begin(error_code&) { return open(NodeKind::array); }
  bool on_array_end(std::size_t n, error_code&) { return close(n); }
  bool on_object_begin(error_code&) { return open(NodeKind::object); }
  bool on_object_end(std::size_t n, error_code&) { return close(n); }

  bool on_string_part(string_view s, std::size_t, error_code&) { return part(s); }
  bool on_string(string_view s, std::size_t, error_code&) { return text(s); }
  bool on_key_part(string_view s, std::size_t, error_code&) { return part(s); }
  bool on_key(string_view s, std::size_t, error_code&) { return text(s); }

  bool on_number_part(string_view, error_code&) { return true; }
  bool on_int64(std::int64_t i, string_view, error_code&) {
    entry(NodeKind::int64).int64 = i;
    return true;
  }
  bool on_uint64(std::uint64_t u, string_view, error_code&) {
    entry(NodeKind::uint64).uint64 = u;
    return true;
  }
  bool on_double(double d, string_view, error_code&) {
    entry(NodeKind::double_).double_ = d;
    return true;
  }
  bool on_bool(bool b, error_code&) {
    entry(NodeKind::boolean).boolean = b;
    return true;
  }
  bool on_null(error_code&) {
    entry(NodeKind::null).int64 = 0;
    return true;
  }
  bool on_comment_part(string_view, error_code&) { return true; }
  bool on_comment(string_view, error_code&) { return true; }

 private:
  detail::Entry& entry(NodeKind kind, std::uint32_t size = 0) {
    detail::Entry& e = document_.entries_.emplace_back();
    e.kind = kind;
    e.size = size;
    e.span = 1;
    return e;
  }

  bool open(NodeKind kind) {
    document_.open_.push_back(static_cast<std::uint32_t>(document_.entries_.size()));
    entry(kind);
    return true;
  }

  bool close(std::size_t count) {
    detail::Entry& container = document_.entries_[document_.open_.back()];
    document_.open_.pop_back();
    container.size = static_cast<std::uint32_t>(count);
    container.span = static_cast<std::uint32_t>(document_.entries_.size() - (&container - document_.entries_.data()));
    return true;
  }

  bool part(string_view s) {
    document_.pending_.append(s.data(), s.size());
    return true;
  }

  bool text(string_view s) {
    const char* at = s.data();
    if (!document_.pending_.empty() || at < text_.data() || at + s.size() > text_.data() + text_.size()) {
      // Unescaped, or in the parser's own buffer: the document keeps a copy.
      std::string& copy = document_.unescaped_.emplace_back(std::move(document_.pending_));
      copy.append(s.data(), s.size());
      document_.pending_.clear();
      at = copy.data();
      s = string_view(copy.data(), copy.size());
    }
    entry(NodeKind::string, static_cast<std::uint32_t>(s.size())).text = at;
    return true;
  }

  Document& document_;
  std::string_view text_;
};

void Document::parse(std::string_view text) {
  entries_.clear();
  open_.clear();
  unescaped_.clear();
  pending_.clear();
  if (text.size() >= std::numeric_limits<std::uint32_t>::max()) {
    throw DecodeError("The data couldn't be read because it isn't in the correct format: document too large");
  }
  // About one entry per eight bytes of a store; reserving spares a large
  // first parse repeated regrowth and copying.
  entries_.reserve(text.size() / 8 + 16);
  boost::json::parse_options options;
  options.max_depth = 512;
  boost::json::basic_parser<DocumentBuilder> parser(options, *this, text);
  error_code ec;
  std::size_t used = parser.write_some(false, text.data(), text.size(), ec);
  if (!ec && used < text.size()) ec = boost::json::error::extra_data;
  if (ec) {
    entries_.clear();
    throw DecodeError("The data couldn't be read because it isn't in the correct format: " + ec.message());
  }
}

DecodeError::DecodeError(DecodeErrorKind kind, std::string codingPath, std::string problem)
    : std::runtime_error("The data couldn't be read because it isn't in the correct format: " +
                         (codingPath.empty() ? problem : codingPath + ": " + problem)),
      kind_(kind),
      codingPath_(std::move(codingPath)),
      problem_(std::move(problem)) {}

double Node::toDouble() const {
  switch (kind()) {
    case NodeKind::int64: return static_cast<double>(int64());
    case NodeKind::uint64: return static_cast<double>(uint64());
    default: return double_();
  }
}

}  // namespace marlowick::json
