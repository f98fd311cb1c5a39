/*
 * Checks UTF-8 by the lead byte's range, and copies texts into C buffers with truncation and a NUL
 * while reporting the full length.
 */
#include "ffi_utils/c_text.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace quelto::ffi_utils {

bool is_utf8(std::string_view text) {
  const auto* byte = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto* end = byte + text.size();
  while (byte < end) {
    const std::uint8_t lead = *byte;
    std::size_t length = 0;
    // The allowed range of the second byte, narrowed below for the leads whose edge forms would be
    // overlong, surrogates or beyond U+10FFFF.
    std::uint8_t low = 0x80;
    std::uint8_t high = 0xBF;
    if (lead < 0x80) {
      ++byte;
      continue;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    // A sequence cut off by the end of the text fails before any byte past the end is read.
    if (static_cast<std::size_t>(end - byte) < length) return false;
    if (byte[1] < low || byte[1] > high) return false;
    for (std::size_t i = 2; i < length; ++i) {
      if (byte[i] < 0x80 || byte[i] > 0xBF) return false;
    }
    byte += length;
  }
  return true;
}

std::size_t write_c_string(std::string_view text, char* buffer, std::size_t buffer_len) {
  if (buffer != nullptr && buffer_len > 0) {
    // For example, a 10-byte text into an 8-byte buffer copies 7 bytes and a NUL, and the function
    // returns 10.
    const std::size_t copied = std::min(text.size(), buffer_len - 1);
    std::memcpy(buffer, text.data(), copied);
    buffer[copied] = '\0';
  }
  return text.size();
}

std::optional<std::string_view> c_str_to_text(const char* text) {
  if (text == nullptr) return std::nullopt;
  const std::string_view view(text);
  if (!is_utf8(view)) return std::nullopt;
  return view;
}

}  // namespace quelto::ffi_utils
