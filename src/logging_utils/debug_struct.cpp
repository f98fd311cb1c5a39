/*
 * Renders single values as debug text and assembles already-rendered name/value pairs into
 * one-line record texts: debug_value produces the pieces, join_fields joins them and debug_struct
 * wraps the result in the type name.
 */
#include "logging_utils/debug_struct.h"

#include "logging_utils/float_text.h"

namespace quelto {

std::string debug_value(std::string_view text) {
  std::string quoted = "\"";
  for (const char c : text) {
    switch (c) {
      case '"': quoted += "\\\""; break;
      case '\\': quoted += "\\\\"; break;
      case '\n': quoted += "\\n"; break;
      case '\r': quoted += "\\r"; break;
      case '\t': quoted += "\\t"; break;
      case '\0': quoted += "\\0"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
          quoted += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(c));
        } else {
          quoted += c;
        }
    }
  }
  return quoted + "\"";
}

std::string debug_value(bool value) { return value ? "true" : "false"; }

std::string debug_value(float value) { return float_debug_text(value); }

std::string debug_value(const std::optional<float>& value) {
  return value ? fmt::format("Some({})", float_debug_text(*value)) : "None";
}

std::string join_fields(std::initializer_list<std::pair<std::string_view, std::string>> fields,
                        std::string_view separator) {
  std::string text;
  for (const auto& [name, value] : fields) {
    if (!text.empty()) text += ", ";
    text += fmt::format("{}{}{}", name, separator, value);
  }
  return text;
}

std::string debug_struct(std::string_view type_name,
                         std::initializer_list<std::pair<std::string_view, std::string>> fields) {
  // ("Gain", {{"db", "1.0"}}) gives "Gain { db: 1.0 }"; an empty list gives the bare type name
  // with no braces.
  if (fields.size() == 0) return std::string(type_name);
  return fmt::format("{} {{ {} }}", type_name, join_fields(fields, ": "));
}

}  // namespace quelto
