"""The module's contents, their registration order, and the stubs that describe them."""

import ast
import enum
import pathlib
import re
import sys

import pytest

import quelto_api
from conftest import free_udp_port, loopback_config

ROOT = pathlib.Path(__file__).resolve().parent.parent.parent
STUBS = ROOT / "python" / "quelto_api.pyi"
sys.path.insert(0, str(ROOT / "src" / "quelto_api"))
import stub_docs  # noqa: E402  (the generator that turns the stubs into the module's docstrings)

REGISTERED = [
    "QueltoFrame", "SdlCommand", "SensorState", "SdlDeviceState", "HealthState", "CounterState", "DeviceInfo",
    "CalibrationState", "DspHeaderState", "HostState", "TimeSyncState", "SdlStatus", "SyncQuality", "ProductId",
    "decode_sensor_state", "api_version", "interface_contract_version",
    "QueltoPlayback",
    "StelorConfig", "StelorClient", "DspFrameStartToggle", "SdlRampLength", "SdlState", "StreamTransport",
    "CommsVerdict", "CommsHealth", "SessionLink", "SessionEvent", "SessionState",
    "QueltoRecorder", "RecordStatus",
    "init_quelto_logging", "create_default_frame", "create_test_frame",
    "EgoVelocity",
]


def exported_names():
    return [name for name in vars(quelto_api) if not name.startswith("_")]


def test_registration_order():
    assert exported_names() == REGISTERED


def stub_tree():
    return ast.parse(STUBS.read_text())


def test_stubs_declare_exactly_the_exported_names():
    declared = [node.name for node in stub_tree().body if isinstance(node, (ast.ClassDef, ast.FunctionDef))]
    assert declared == REGISTERED


def stub_members():
    """(qualified name, stub node) for every function, method and property the stubs declare."""
    for node in stub_tree().body:
        if isinstance(node, ast.FunctionDef):
            yield node.name, node
        elif isinstance(node, ast.ClassDef):
            for member in node.body:
                if isinstance(member, ast.FunctionDef) and not stub_docs.is_setter(member):
                    yield f"{node.name}.{member.name}", member


def runtime_object(qualified_name):
    found = quelto_api
    for part in qualified_name.split("."):
        found = getattr(found, part)
    return found


def stub_parameters(node):
    return [arg.arg for arg in node.args.args if arg.arg != "self"]


@pytest.mark.parametrize("name, node", list(stub_members()), ids=lambda value: value if isinstance(value, str) else "")
def test_every_stubbed_name_carries_the_stub_docstring(name, node):
    assert ast.get_docstring(node), f"{name} has no docstring in the stubs"
    assert runtime_object(name).__doc__ == stub_docs.function_doc(node)


def test_every_class_carries_its_stub_docstring_and_declares_its_public_names():
    for node in stub_tree().body:
        if not isinstance(node, ast.ClassDef):
            continue
        cls = getattr(quelto_api, node.name)
        assert ast.get_docstring(node) and cls.__doc__ == ast.get_docstring(node), node.name
        declared = set()
        for member in node.body:
            if isinstance(member, ast.FunctionDef):
                declared.add(member.name)
            elif isinstance(member, ast.AnnAssign):
                declared.add(member.target.id)
            elif isinstance(member, ast.Assign):
                declared.update(target.id for target in member.targets)
        if issubclass(cls, enum.Enum):
            assert set(cls.__members__) == declared, node.name
        else:
            public = {attribute for attribute in vars(cls) if not attribute.startswith("_")}
            assert public == {name for name in declared if not name.startswith("_")}, node.name


def instances(tmp_path):
    """One object of each class whose methods take arguments."""
    return {
        "QueltoFrame": quelto_api.QueltoFrame(),
        "SdlCommand": quelto_api.SdlCommand(),
        "QueltoPlayback": quelto_api.QueltoPlayback(),
        "QueltoRecorder": quelto_api.QueltoRecorder(tmp_path / "names.qlto"),
        "StelorConfig": quelto_api.StelorConfig(),
        "StelorClient": quelto_api.StelorClient(loopback_config(free_udp_port())),
        "RecordStatus": quelto_api.RecordStatus.OK,
    }


def test_stub_parameter_names_are_the_keyword_names(tmp_path):
    """Every argument, passed by its stub name, reaches the binding: no 'incompatible arguments' refusal."""
    objects = instances(tmp_path)
    for name, node in stub_members():
        parameters = stub_parameters(node)
        if not parameters or stub_docs.is_property(node):
            continue
        owner, _, member = name.rpartition(".")
        if member == "__init__":
            function = runtime_object(owner)
        elif owner and "staticmethod" not in [ast.unparse(d) for d in node.decorator_list]:
            function = getattr(objects[owner], member)
        else:
            function = runtime_object(name)
        try:
            function(**{parameter: object() for parameter in parameters})
        except TypeError as error:
            named = re.match(r"argument '(\w+)'", str(error))
            assert named and named.group(1) in parameters, f"{name}: {error}"
        except (ValueError, OverflowError, OSError):
            pass


def test_version_texts():
    assert quelto_api.api_version() == "1.0.1"
    assert quelto_api.interface_contract_version() == "1.5.6"
