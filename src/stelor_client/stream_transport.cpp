/*
 * Gives each StreamTransport its display name and reads it from a JSON section by its position in
 * kJsonNames, so that array must list the JSON names in the same order as the enumeration's
 * values.
 */
#include "stelor_client/stream_transport.h"

#include <array>

namespace quelto::stelor_client {
namespace {

// In enumeration order.
constexpr std::array<std::string_view, 2> kJsonNames = {"unicast", "multicast"};

}  // namespace

std::string_view name(StreamTransport transport) {
  return transport == StreamTransport::Multicast ? "Multicast" : "Unicast";
}

Result<void> read_stream_transport(const json_config::JsonSection& section, std::string_view key,
                                   StreamTransport& field) {
  // Seeding the index with the current value is what lets an absent key leave the field as it was.
  std::size_t index = static_cast<std::size_t>(field);
  if (auto read = section.read_variant(key, kJsonNames, index); !read) return read;
  field = static_cast<StreamTransport>(index);
  return {};
}

}  // namespace quelto::stelor_client
