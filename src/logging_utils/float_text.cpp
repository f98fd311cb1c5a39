/*
 * Formats floating-point values for messages and debug texts: each function handles NaN and
 * infinities itself, then starts from fmt's output (shortest round-trip digits or fixed-precision
 * scientific) and rewrites its exponent; expand_exponent moves the decimal point so that no
 * exponent remains.
 */
#include "logging_utils/float_text.h"

#include <fmt/format.h>

#include <cmath>
#include <string_view>

namespace quelto {
namespace {

// fmt's shortest round-trip form may use an exponent ("1e-07"); spell it out.
std::string expand_exponent(const std::string& shortest) {
  const auto e = shortest.find('e');
  if (e == std::string::npos) return shortest;
  const int exponent = std::stoi(shortest.substr(e + 1));
  std::string_view mantissa(shortest.data(), e);
  const bool negative = mantissa.front() == '-';
  if (negative) mantissa.remove_prefix(1);
  std::string digits;
  long integer_digits = 0;
  bool seen_point = false;
  for (char c : mantissa) {
    if (c == '.') {
      seen_point = true;
      continue;
    }
    digits += c;
    if (!seen_point) ++integer_digits;
  }
  // point is where the decimal point falls within digits: for "1e-07", one integer digit and
  // exponent -7 give -6, so six zeros follow "0." and the text is "0.0000001"; for "1.5e+20", 1 +
  // 20 = 21 exceeds the two digits, so nineteen zeros are appended.
  const long point = integer_digits + exponent;
  const long count = static_cast<long>(digits.size());
  std::string text = negative ? "-" : "";
  if (point <= 0) {
    text += "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  } else if (point >= count) {
    text += digits + std::string(static_cast<std::size_t>(point - count), '0');
  } else {
    text += digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
  }
  return text;
}

template <class T>
std::string text_of(T value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  return expand_exponent(fmt::format("{}", value));
}

template <class T>
std::string debug_text_of(T value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  std::string text = fmt::format("{}", value);
  const auto e = text.find('e');
  if (e == std::string::npos) {
    // A whole number such as "10" gets ".0", so the debug form always shows a fraction.
    if (text.find('.') == std::string::npos) text += ".0";
    return text;
  }
  // "6e-07" -> "6e-7", "1.5e+20" -> "1.5e20".
  const int exponent = std::stoi(text.substr(e + 1));
  return text.substr(0, e + 1) + std::to_string(exponent);
}

}  // namespace

std::string float_text(float value) { return text_of(value); }
std::string float_text(double value) { return text_of(value); }
std::string float_debug_text(float value) { return debug_text_of(value); }

std::string float_exponent_text(double value, int precision) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  std::string text = fmt::format("{:.{}e}", value, precision);
  const auto e = text.find('e');
  // stoi drops a plus sign and leading zeros: 6e-7 at precision 2 formats as "6.00e-07" and comes
  // out as "6.00e-7".
  return text.substr(0, e + 1) + std::to_string(std::stoi(text.substr(e + 1)));
}
std::string float_debug_text(double value) { return debug_text_of(value); }

}  // namespace quelto
