#pragma once
// StreamTransport: how the sensor is told to push its stream, straight back
// to this client (Unicast) or to a shared group that several clients watch
// (Multicast). The numbers are those of the C interface.

#include <cstdint>
#include <string_view>

#include "json_config/json_section.h"
#include "logging_utils/error.h"

namespace quelto::stelor_client {

enum class StreamTransport : std::uint8_t { Unicast = 0, Multicast = 1 };

// "Unicast" or "Multicast", as debug texts and the Python enumeration show it.
std::string_view name(StreamTransport transport);

// Reads `key` of `section` as "unicast" or "multicast"; absent leaves `field` unchanged.
Result<void> read_stream_transport(const json_config::JsonSection& section, std::string_view key,
                                   StreamTransport& field);

}  // namespace quelto::stelor_client
