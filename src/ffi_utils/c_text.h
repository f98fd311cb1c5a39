#pragma once
// Texts across the C boundary. Outgoing texts are copied into caller buffers
// (at most length - 1 bytes and a NUL; nothing for a null pointer or a zero
// length) and every function reports the text's full length, so a result at
// or above the buffer length means the copy was cut. Incoming texts must be
// NUL-terminated UTF-8.

#include <cstddef>
#include <optional>
#include <string_view>

namespace quelto::ffi_utils {

std::size_t write_c_string(std::string_view text, char* buffer, std::size_t buffer_len);

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_utf8(std::string_view text);

// None for a null pointer or text that is not valid UTF-8.
std::optional<std::string_view> c_str_to_text(const char* text);

}  // namespace quelto::ffi_utils
