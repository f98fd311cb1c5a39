#pragma once
// ByteImage<N>: a packed little-endian record held as its exact wire or file
// bytes, with typed access by offset. Every wire and file record of the
// library is one of these, so a received buffer is copied, never cast.

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <type_traits>

namespace quelto::stelor_interface_contract {

// Records are copied with memcpy; a big-endian port would byte-swap here.
static_assert(std::endian::native == std::endian::little, "the wire format is little-endian");

template <class T>
T load_le(const std::uint8_t* source) {
  static_assert(std::is_trivially_copyable_v<T>);
  T value;
  std::memcpy(&value, source, sizeof(T));
  return value;
}

template <class T>
void store_le(std::uint8_t* destination, T value) {
  static_assert(std::is_trivially_copyable_v<T>);
  std::memcpy(destination, &value, sizeof(T));
}

template <std::size_t N>
struct ByteImage {
  static constexpr std::size_t kSize = N;
  std::array<std::uint8_t, N> bytes{};

  // Precondition: offset + sizeof(T) <= N.
  template <class T>
  T get(std::size_t offset) const {
    return load_le<T>(bytes.data() + offset);
  }
  template <class T>
  void set(std::size_t offset, T value) {
    store_le(bytes.data() + offset, value);
  }
  // Precondition: source holds exactly N bytes.
  void assign(std::span<const std::uint8_t> source) { std::memcpy(bytes.data(), source.data(), N); }

  friend bool operator==(const ByteImage&, const ByteImage&) = default;
};

}  // namespace quelto::stelor_interface_contract
