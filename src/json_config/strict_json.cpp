#include "json_config/strict_json.h"

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quelto::json_config {
namespace {

using Json = nlohmann::json;

// Builds the document like nlohmann's own DOM parser and stops at the first
// key an object already holds.
class DuplicateRejectingSax {
 public:
  explicit DuplicateRejectingSax(Json& root) : dom_(root, false) {}

  bool null() { return dom_.null(); }
  bool boolean(bool value) { return dom_.boolean(value); }
  bool number_integer(Json::number_integer_t value) { return dom_.number_integer(value); }
  bool number_unsigned(Json::number_unsigned_t value) { return dom_.number_unsigned(value); }
  bool number_float(Json::number_float_t value, const Json::string_t& text) { return dom_.number_float(value, text); }
  bool string(Json::string_t& value) { return dom_.string(value); }
  bool binary(Json::binary_t& value) { return dom_.binary(value); }
  bool start_object(std::size_t size) {
    keys_.emplace_back();
    return dom_.start_object(size);
  }
  bool key(Json::string_t& name) {
    if (!keys_.back().insert(name).second) {
      error_ = "duplicate field `" + name + "`";
      return false;
    }
    return dom_.key(name);
  }
  bool end_object() {
    keys_.pop_back();
    return dom_.end_object();
  }
  bool start_array(std::size_t size) { return dom_.start_array(size); }
  bool end_array() { return dom_.end_array(); }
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

 private:
  nlohmann::detail::json_sax_dom_parser<Json> dom_;
  std::vector<std::set<std::string>> keys_;
  std::optional<std::string> error_;
};

}  // namespace

Result<nlohmann::json> parse_strict(std::string_view text) {
  Json document;
  DuplicateRejectingSax sax(document);
  const bool parsed = Json::sax_parse(text, &sax, nlohmann::detail::input_format_t::json, true);
  if (!parsed || sax.error()) return fail(sax.error().value_or("invalid JSON document"));
  return document;
}

}  // namespace quelto::json_config
