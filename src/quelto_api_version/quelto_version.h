#pragma once
// QueltoVersion: the library's version record, with its text form ("1.0.1")
// and the packed u32 that every log file header records:
//   bits 31..24 major, 23..16 minor, 15..8 patch, 6..4 suffix kind, 3..0 code.
// A plain value: copy freely between threads.

#include <cstdint>
#include <string>

namespace quelto::quelto_api_version {

struct QueltoVersion {
  std::uint8_t code = 0;         // 0..4; carried but never shown
  std::uint8_t suffix_kind = 0;  // 0..7: none, -dev, -alpha, -beta, -rc, none, -deprecated, -legacy
  std::uint8_t major = 0;
  std::uint8_t minor = 0;
  std::uint8_t patch = 0;

  // "{major}.{minor}.{patch}{suffix}".
  std::string text() const;
  std::uint32_t packed() const;
  // Never fails: a code above 4 reads as 0, and so does a suffix kind whose top
  // bit (bit 7 of the word) is set.
  static QueltoVersion unpack(std::uint32_t packed);

  friend bool operator==(const QueltoVersion&, const QueltoVersion&) = default;
};

// This library: 1.0.1, packed 0x01000152.
inline constexpr QueltoVersion kQueltoApiVersion{2, 5, 1, 0, 1};

}  // namespace quelto::quelto_api_version
