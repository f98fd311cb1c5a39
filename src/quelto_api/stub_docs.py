"""Writes the module's docstrings, taken from its type stubs, as a C++ header.

The stubs (python/quelto_api.pyi) are the one source of every signature and
docstring: the bindings attach these texts, so help() shows the signatures and
one-line docstrings that type checkers see.

Usage: stub_docs.py STUBS HEADER
"""

import ast
import sys


def parameter_text(arg, default):
    text = arg.arg
    if arg.annotation is not None:
        text += ": " + ast.unparse(arg.annotation)
    if default is not None:
        text += (" = " if arg.annotation is not None else "=") + ast.unparse(default)
    return text


def signature(function):
    """The signature line help() shows: "name(self, x: int = None) -> T"."""
    args = function.args.args
    defaults = [None] * (len(args) - len(function.args.defaults)) + list(function.args.defaults)
    parameters = ", ".join(parameter_text(arg, default) for arg, default in zip(args, defaults))
    returned = f" -> {ast.unparse(function.returns)}" if function.returns is not None else ""
    return f"{function.name}({parameters}){returned}"


def is_property(function):
    return any(ast.unparse(decorator) == "property" for decorator in function.decorator_list)


def is_setter(function):
    return any(ast.unparse(decorator).endswith(".setter") for decorator in function.decorator_list)


def function_doc(function):
    """A function's full docstring: its signature, then its one line (properties: the line only)."""
    line = ast.get_docstring(function) or ""
    return line if is_property(function) else f"{signature(function)}\n\n{line}"


def documented(stubs_text):
    """(class name or None, member name or None, docstring) for everything the stubs declare."""
    for node in ast.parse(stubs_text).body:
        if isinstance(node, ast.FunctionDef):
            yield None, node.name, function_doc(node)
        elif isinstance(node, ast.ClassDef):
            yield node.name, None, ast.get_docstring(node) or ""
            for member in node.body:
                if isinstance(member, ast.FunctionDef) and not is_setter(member):
                    yield node.name, member.name, function_doc(member)


def identifier(name):
    """A C++ name for a Python one; "__eq__" becomes "dunder_eq" (double underscores are reserved in C++)."""
    return "dunder_" + name.strip("_") if name.startswith("__") else name


def literal(text):
    escaped = text.replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\n")
    return f'"{escaped}"'


def header(stubs_text):
    lines = [
        "// Generated from python/quelto_api.pyi by src/quelto_api/stub_docs.py; do not edit.",
        "#pragma once",
        "",
        "namespace quelto::py_docs {",
    ]
    open_class = None
    for cls, member, doc in documented(stubs_text):
        if cls != open_class:
            if open_class is not None:
                lines.append(f"}}  // namespace {open_class}")
            if cls is not None:
                lines.append(f"namespace {cls} {{")
            open_class = cls
        name = "class_doc" if member is None else identifier(member)
        lines.append(f"inline constexpr char {name}[] = {literal(doc)};")
    if open_class is not None:
        lines.append(f"}}  // namespace {open_class}")
    lines += ["}  // namespace quelto::py_docs", ""]
    return "\n".join(lines)


def main(stubs_path, header_path):
    with open(stubs_path, encoding="utf-8") as stubs:
        text = header(stubs.read())
    with open(header_path, "w", encoding="utf-8") as out:
        out.write(text)


if __name__ == "__main__":
    main(*sys.argv[1:])
