/*
 * Registers the SessionLink and SessionEvent enumerations and a read-only SessionState class for
 * Python. SessionState has no bound constructor and exposes its stored fields directly, and its
 * repr shows both enumerations by member name.
 */
#include "ffi_utils/py/py_repr.h"
#include "quelto_api_docs.h"
#include "quelto_types/py/quelto_types_py.h"
#include "quelto_types/session_state.h"

namespace quelto::quelto_types {

namespace pyb = pybind11;

void register_session_state(pyb::module_& module) {
  using ffi_utils::py::bind_enum;
  // Each enumeration is given 0 and the value of its last listed member, SessionLink::Recovering
  // and SessionEvent::RestoreFailed.
  bind_enum<SessionLink>(module, "SessionLink", py_docs::SessionLink::class_doc, 0,
                         static_cast<int>(SessionLink::Recovering));
  bind_enum<SessionEvent>(module, "SessionEvent", py_docs::SessionEvent::class_doc, 0,
                          static_cast<int>(SessionEvent::RestoreFailed));

  namespace docs = py_docs::SessionState;
  // The class is bound and filled in one chain; no constructor is bound, so Python only receives
  // SessionState objects from C++.
  pyb::class_<SessionState>(module, "SessionState", docs::class_doc)
      .def_readonly("link", &SessionState::link, docs::link)
      .def_readonly("resets", &SessionState::resets, docs::resets)
      .def_readonly("silences", &SessionState::silences, docs::silences)
      .def_readonly("frames_lost", &SessionState::frames_lost, docs::frames_lost)
      .def_readonly("since_heard_ms", &SessionState::since_heard_ms, docs::since_heard_ms)
      .def_readonly("last_event", &SessionState::last_event, docs::last_event)
      .def_readonly("last_event_age_ms", &SessionState::last_event_age_ms, docs::last_event_age_ms)
      .def(
          "__repr__",
          [](const SessionState& state) {
            using ffi_utils::py::repr_member;
            using ffi_utils::py::repr_value;
            // Fields are listed in the same order as the attributes above; link and last_event are
            // shown as members of their enumerations, the rest as plain values.
            return ffi_utils::py::record_repr("SessionState",
                                              {{"link", repr_member("SessionLink", name(state.link))},
                                               {"resets", repr_value(state.resets)},
                                               {"silences", repr_value(state.silences)},
                                               {"frames_lost", repr_value(state.frames_lost)},
                                               {"since_heard_ms", repr_value(state.since_heard_ms)},
                                               {"last_event", repr_member("SessionEvent", name(state.last_event))},
                                               {"last_event_age_ms", repr_value(state.last_event_age_ms)}});
          },
          docs::dunder_repr);
}

}  // namespace quelto::quelto_types
