#include "json_config/strict_json.h"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quelto::json_config {
namespace {

using Json = nlohmann::json;

// A configuration nests a few levels; far deeper text is no configuration,
// and a tree that deep would exhaust the stack of every recursive walk over
// it (copies, dumps, comparisons).
constexpr std::size_t kMaxNesting = 128;

// Hands the text to the parser one character at a time and records how far it
// has read: when the parser reports a key, the key's closing quote is the last
// character read (the lexer reads ahead only after numbers).
class TrackedChar {
 public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  TrackedChar(const char* at, const char** read_to) : at_(at), read_to_(read_to) {}
  reference operator*() const { return *at_; }
  TrackedChar& operator++() {
    *read_to_ = ++at_;
    return *this;
  }
  TrackedChar operator++(int) {
    TrackedChar before = *this;
    ++*this;
    return before;
  }
  bool operator==(const TrackedChar& other) const { return at_ == other.at_; }

 private:
  const char* at_;
  const char** read_to_;
};

// Line and column of the last character read, counted incrementally: the
// parser only moves forward.
class PositionCounter {
 public:
  explicit PositionCounter(std::string_view text)
      : read_to_(text.data()), scanned_(text.data()), line_start_(text.data()) {}

  const char** read_to() { return &read_to_; }
  TextPosition position() {
    for (; scanned_ < read_to_; ++scanned_) {
      if (*scanned_ == '\n') {
        ++line_;
        line_start_ = scanned_ + 1;
      }
    }
    return {line_, static_cast<std::size_t>(std::max<std::ptrdiff_t>(read_to_ - line_start_, 1))};
  }

 private:
  const char* read_to_;
  const char* scanned_;
  const char* line_start_;
  std::size_t line_ = 1;
};

// Builds the document like nlohmann's own DOM parser, stops at the first key
// an object already holds, and records where each key stands.
class DuplicateRejectingSax {
 public:
  DuplicateRejectingSax(Json& root, PositionCounter& counter) : dom_(root, false), counter_(counter) {}

  bool null() { return value() && dom_.null(); }
  bool boolean(bool value) { return this->value() && dom_.boolean(value); }
  bool number_integer(Json::number_integer_t value) { return this->value() && dom_.number_integer(value); }
  bool number_unsigned(Json::number_unsigned_t value) { return this->value() && dom_.number_unsigned(value); }
  bool number_float(Json::number_float_t value, const Json::string_t& text) {
    return this->value() && dom_.number_float(value, text);
  }
  bool string(Json::string_t& value) { return this->value() && dom_.string(value); }
  bool binary(Json::binary_t& value) { return this->value() && dom_.binary(value); }
  bool start_object(std::size_t size) {
    value();
    if (!enter()) return false;
    frames_.push_back({});
    return dom_.start_object(size);
  }
  bool key(Json::string_t& name) {
    const TextPosition at = counter_.position();
    if (!frames_.back().keys.insert(name).second) {
      error_ = fmt::format("duplicate field `{}`{}", name, location_text(at));
      return false;
    }
    frames_.back().current_key = name;
    if (arrays_open_ == 0) positions_.emplace(current_path(), at);
    return dom_.key(name);
  }
  bool end_object() {
    --depth_;
    frames_.pop_back();
    return dom_.end_object();
  }
  bool start_array(std::size_t size) {
    value();
    if (!enter()) return false;
    ++arrays_open_;
    return dom_.start_array(size);
  }
  bool end_array() {
    --depth_;
    --arrays_open_;
    return dom_.end_array();
  }
  bool parse_error(std::size_t position, const std::string& token, const nlohmann::detail::exception& error) {
    // "[json.exception.parse_error.101] parse error at line 2, column 3: ..." without the bracketed id.
    std::string text = error.what();
    if (const auto bracket = text.find("] "); text.starts_with("[") && bracket != std::string::npos) {
      text.erase(0, bracket + 2);
    }
    error_ = std::move(text);
    return dom_.parse_error(position, token, error);
  }

  const std::optional<std::string>& error() const { return error_; }
  KeyPositions take_positions() { return std::move(positions_); }

 private:
  struct ObjectFrame {
    std::set<std::string> keys;
    std::string current_key;
  };

  // Every value event; the first one is the root, placed where it begins.
  bool value() {
    if (!root_placed_) {
      positions_.emplace(KeyPath{}, counter_.position());
      root_placed_ = true;
    }
    return true;
  }
  // One level deeper, unless that passes the limit: then the parse stops here.
  bool enter() {
    if (depth_ == kMaxNesting) {
      error_ = fmt::format("nesting deeper than {} levels{}", kMaxNesting, location_text(counter_.position()));
      return false;
    }
    ++depth_;
    return true;
  }
  KeyPath current_path() const {
    KeyPath path;
    path.reserve(frames_.size());
    for (const ObjectFrame& frame : frames_) path.push_back(frame.current_key);
    return path;
  }

  nlohmann::detail::json_sax_dom_parser<Json> dom_;
  PositionCounter& counter_;
  std::vector<ObjectFrame> frames_;
  std::size_t arrays_open_ = 0;
  std::size_t depth_ = 0;  // objects and arrays open
  bool root_placed_ = false;
  KeyPositions positions_;
  std::optional<std::string> error_;
};

}  // namespace

std::string location_text(const TextPosition& position) {
  return fmt::format(" at line {}, column {}", position.line, position.column);
}

Result<StrictDocument> parse_strict(std::string_view text) {
  Json document;
  PositionCounter counter(text);
  DuplicateRejectingSax sax(document, counter);
  const TrackedChar first(text.data(), counter.read_to());
  const TrackedChar last(text.data() + text.size(), counter.read_to());
  const bool parsed = Json::sax_parse(first, last, &sax, nlohmann::detail::input_format_t::json, true);
  if (!parsed || sax.error()) return fail(sax.error().value_or("invalid JSON document"));
  return StrictDocument(std::move(document), sax.take_positions());
}

}  // namespace quelto::json_config
