"""The module's contents, their registration order, and the stubs that describe them."""

import ast
import pathlib
import re

import quelto_api

STUBS = pathlib.Path(__file__).resolve().parent.parent / "quelto_api.pyi"

REGISTERED = [
    "QueltoFrame", "SdlCommand", "SensorState", "SdlDeviceState", "HealthState", "CounterState", "DeviceInfo",
    "CalibrationState", "DspHeaderState", "HostState", "TimeSyncState", "SdlStatus", "SyncQuality", "ProductId",
    "decode_sensor_state", "api_version", "interface_contract_version",
    "QueltoPlayback",
    "DspFrameStartToggle", "SdlRampLength", "SdlState",
    "QueltoRecorder", "RecordStatus",
    "init_quelto_logging", "create_default_frame", "create_test_frame",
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


def parameters_from_doc(function):
    """Argument names from the signature line pybind11 writes into a docstring."""
    first_line = function.__doc__.splitlines()[0]
    inside = first_line[first_line.index("(") + 1 : first_line.rindex(")")]
    names = [part.split(":")[0].strip() for part in re.split(r",\s*(?![^\[]*\])", inside) if part.strip()]
    return [name for name in names if name not in ("self", "")]


def stub_parameters(node):
    return [arg.arg for arg in node.args.args if arg.arg != "self"]


def test_stub_signatures_match_the_module():
    for node in stub_tree().body:
        if isinstance(node, ast.FunctionDef):
            assert stub_parameters(node) == parameters_from_doc(getattr(quelto_api, node.name)), node.name
        elif isinstance(node, ast.ClassDef):
            cls = getattr(quelto_api, node.name)
            for member in node.body:
                if not isinstance(member, ast.FunctionDef) or member.name.startswith("__"):
                    continue
                attribute = getattr(cls, member.name)
                if isinstance(attribute, property):
                    continue
                assert stub_parameters(member) == parameters_from_doc(attribute), f"{node.name}.{member.name}"


def test_version_texts():
    assert quelto_api.api_version() == "1.0.1"
    assert quelto_api.interface_contract_version() == "1.5.6"
