/*
 * Binds StelorConfig and the StreamTransport enum to Python. Each field listed by
 * STELOR_CONFIG_SETTERS becomes a set_<name> method, which converts its Python argument with the
 * setter_arg_ function for the field's kind and then calls the config's own set_<name>. from_json
 * builds a config from a file path and raises ValueError when loading fails.
 */
#include <fmt/format.h>

#include "ffi_utils/py/py_args.h"
#include "ffi_utils/py/py_enum.h"
#include "quelto_api_docs.h"
#include "stelor_client/config_setters.h"
#include "stelor_client/py/stelor_client_py.h"
#include "stelor_client/stelor_config.h"

namespace quelto::stelor_client {
namespace {

namespace pyb = pybind11;
namespace docs = py_docs::StelorConfig;
using ffi_utils::py::int_arg;

// A setter's argument `v` by the kind of its field: TypeError for a wrong
// type, OverflowError for an integer that does not fit.
std::string setter_arg_Text(pyb::handle v) { return ffi_utils::py::str_arg(v, "v"); }
// The integer width chosen here sets the range: a Byte setter given 256 fails inside
// int_arg<std::uint8_t>, while a Count setter accepts values up to 2^64-1.
std::uint64_t setter_arg_Count(pyb::handle v) { return int_arg<std::uint64_t>(v, "v"); }
std::uint8_t setter_arg_Byte(pyb::handle v) { return int_arg<std::uint8_t>(v, "v"); }
// Python floats are doubles, so the narrowing cast can lose precision; for example, 0.1 is stored
// as the nearest float.
float setter_arg_Single(pyb::handle v) { return static_cast<float>(ffi_utils::py::float_arg(v, "v")); }
bool setter_arg_Flag(pyb::handle v) { return ffi_utils::py::bool_arg(v, "v"); }
StreamTransport setter_arg_Transport(pyb::handle v) {
  const auto transport = ffi_utils::py::enum_arg<StreamTransport>(v, "v");
  // The class makes a value of any byte; only two are transports.
  if (transport != StreamTransport::Unicast && transport != StreamTransport::Multicast) {
    // The message shows the raw number; a value of 7 gives "argument 'v': 7 is not a
    // StreamTransport".
    throw pyb::value_error(fmt::format("argument 'v': {} is not a StreamTransport", static_cast<int>(transport)));
  }
  return transport;
}

}  // namespace

void register_config(pyb::module_& module) {
  pyb::class_<StelorConfig> binding(module, "StelorConfig", docs::class_doc);
  binding.def(pyb::init<>(), docs::dunder_init)
      .def_static(
          "from_json",
          [](pyb::object path) {
            auto config = StelorConfig::from_json(ffi_utils::py::path_arg(path, "path"));
            // The outermost message; the whole chain is in the log.
            if (!config) ffi_utils::py::throw_value_error(config.error().message());
            // The loaded config is moved out of the Result and into the new Python object.
            return std::move(*config);
          },
          pyb::arg("path"), docs::from_json)
      .def("__repr__", &StelorConfig::debug_text, docs::dunder_repr);

// Expands once per field in STELOR_CONFIG_SETTERS. Pasting the kind token onto setter_arg_ picks
// the converter, so a new kind needs a matching setter_arg_ function above or the build fails.
#define QUELTO_PY_CONFIG_SETTER(name, kind)                                                               \
  binding.def(                                                                                            \
      "set_" #name, [](StelorConfig& config, pyb::object v) { config.set_##name(setter_arg_##kind(v)); }, \
      pyb::arg("v"), docs::set_##name);

  STELOR_CONFIG_SETTERS(QUELTO_PY_CONFIG_SETTER)

#undef QUELTO_PY_CONFIG_SETTER
}

// Registers the enum for Python. The Transport setter above still rejects any value other than
// Unicast or Multicast.
void register_stream_transport(pyb::module_& module) {
  ffi_utils::py::bind_enum<StreamTransport>(module, "StreamTransport", py_docs::StreamTransport::class_doc, 0,
                                            static_cast<int>(StreamTransport::Multicast));
}

}  // namespace quelto::stelor_client
