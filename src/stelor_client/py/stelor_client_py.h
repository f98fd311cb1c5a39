#pragma once
// Python bindings of the client and its configuration.

#include <pybind11/pybind11.h>

namespace quelto::stelor_client {

// StelorConfig.
void register_config(pybind11::module_& module);
// StelorClient.
void register_client(pybind11::module_& module);
// StreamTransport.
void register_stream_transport(pybind11::module_& module);

}  // namespace quelto::stelor_client
