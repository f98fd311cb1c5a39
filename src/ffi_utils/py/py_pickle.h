#pragma once
// Pickling of a bound class through __getstate__ and __setstate__, each with
// its docstring. pybind11 runs __setstate__ as a constructor: pickle makes an
// empty instance and __setstate__ builds the object into it.

#include <pybind11/pybind11.h>

#include <utility>

namespace quelto::ffi_utils::py {

// `get(const T&)` returns the state; `set(pybind11::object state)` returns a
// new T, or raises TypeError for a state it cannot read.
template <class Class, class Get, class Set>
void def_pickle(Class& binding, Get get, Set set, const char* get_doc, const char* set_doc) {
  namespace detail = pybind11::detail;
  binding.def("__getstate__", std::move(get), get_doc);
  binding.def(
      "__setstate__",
      [set = std::move(set)](detail::value_and_holder& holder, pybind11::object state) {
        detail::initimpl::setstate<Class>(holder, set(state), Py_TYPE(holder.inst) != holder.type->type);
      },
      detail::is_new_style_constructor(), pybind11::arg("state"), set_doc);
}

}  // namespace quelto::ffi_utils::py
