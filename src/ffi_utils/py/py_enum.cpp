/*
 * Builds the module's IntEnum classes from one Python base class, compiled from the embedded
 * source on first use and then subclassed once per enumeration through the enum functional API.
 * base_class runs the source in a fresh dict and keeps the class for the rest of the process.
 * make_int_enum calls that class with a name and (name, number) pairs, setting module and qualname
 * so the new class reprs and pickles under the calling module. is_enum_member caches enum.Enum in
 * the same way for its instance check.
 */
#include "ffi_utils/py/py_enum.h"

#include <pybind11/eval.h>

namespace quelto::ffi_utils::py {
namespace {

namespace pyb = pybind11;

// The behaviour every enumeration of the module shares, as a base class that
// each one extends with its members.
constexpr const char* kBaseSource = R"py(
import enum

class QueltoIntEnum(enum.IntEnum):
    """An enumeration of the module: a member is its number, and an unlisted number prints as Class(n)."""

    @classmethod
    def _missing_(cls, value):
        # An unlisted byte is still a value of the class, as the library reads it.
        if isinstance(value, int) and not isinstance(value, bool) and 0 <= value <= 255:
            member = int.__new__(cls, value)
            member._name_ = None
            member._value_ = value
            return member
        return None

    def __repr__(self):
        if self._name_ is None:
            return f"{type(self).__name__}({self._value_})"
        return f"{type(self).__name__}.{self._name_}"

    __hash__ = int.__hash__

    def __reduce_ex__(self, protocol):
        # By number, so that unlisted values pickle too.
        return type(self), (self._value_,)


def _comparison(name):
    compare_numbers = getattr(int, name)

    def compare(self, other):
        # Members of two different enumerations are never equal nor ordered.
        if isinstance(other, enum.Enum) and type(other) is not type(self):
            return NotImplemented
        return compare_numbers(self, other)

    compare.__name__ = name
    return compare


for _name in ("__eq__", "__ne__", "__lt__", "__le__", "__gt__", "__ge__"):
    setattr(QueltoIntEnum, _name, _comparison(_name))
)py";

pyb::object base_class() {
  // Made once and kept for the life of the process, like the classes made from it.
  static PyObject* base = [] {
    pyb::dict scope;
    // The exec scope's __name__ becomes the base class's __module__.
    scope["__name__"] = "quelto_api";
    pyb::exec(kBaseSource, scope);
    // release() gives up the reference without a decref, so the static pointer keeps the class
    // alive; each call below then borrows it, adding a reference for the caller.
    return pyb::object(scope["QueltoIntEnum"]).release().ptr();
  }();
  return pyb::reinterpret_borrow<pyb::object>(base);
}

}  // namespace

pyb::object make_int_enum(pyb::module_& module, const char* class_name, const char* doc, const pyb::list& members) {
  // Calling the base class with a name and a member list creates a subclass; module and qualname
  // let pickle look the class up as module.class_name, as the base's __reduce_ex__ relies on.
  pyb::object cls = base_class()(class_name, members, pyb::arg("module") = module.attr("__name__"),
                                 pyb::arg("qualname") = class_name);
  cls.attr("__doc__") = doc;
  return cls;
}

bool is_enum_member(pyb::handle value) {
  // Looked up once. PyObject_IsInstance returns 1 only for a match, so its error result of -1 also
  // counts as not a member.
  static PyObject* enum_base = pyb::object(pyb::module_::import("enum").attr("Enum")).release().ptr();
  return PyObject_IsInstance(value.ptr(), enum_base) == 1;
}

}  // namespace quelto::ffi_utils::py
