import numpy as np
import pytest

import quelto_api as q


def test_default_command():
    command = q.SdlCommand()
    assert command.req_state == q.SdlState.Unknown
    assert command.frame_rate_fps == 10.0
    assert command.hfov_deg == pytest.approx(45.0)
    assert command.ramp_length == q.SdlRampLength.V16_384us
    assert not command.is_linescan
    assert repr(command).startswith("SdlCommand { req_state: Unknown, req_frame_rate: 10 fps")


def test_setters_quantise_and_reject_without_changing_the_command():
    command = q.SdlCommand()
    command.frame_rate_fps = 10.26
    assert command.frame_rate_fps == 10.5
    command.req_state = q.SdlState.PointCloud
    command.req_state = 6
    assert command.req_state == q.SdlState.Idle
    with pytest.raises(ValueError, match=r"^frame_rate 25 fps out of valid range \[1, 20\]$"):
        command.frame_rate_fps = 25
    with pytest.raises(ValueError, match="req_state Boot is not a valid host-requestable state"):
        command.req_state = q.SdlState.Boot
    with pytest.raises(ValueError, match="would enter linescan mode"):
        command.hfov_deg = 0.0
    assert command.frame_rate_fps == 10.5
    assert command.req_state == q.SdlState.Idle


def test_configure_and_linescan():
    command = q.SdlCommand()
    command.configure(q.SdlState.PointCloud, 20.0, 30.0, -5.0, 4.0)
    assert (command.frame_rate_fps, command.hfov_deg, command.ramp_bandwidth_ghz) == (20.0, pytest.approx(30.0), pytest.approx(4.0))
    with pytest.raises(ValueError, match=r"hfov 121 deg out of valid range \[0, 120\]"):
        command.configure(q.SdlState.Boot, 99.0, 121.0, 99.0, 99.0)

    line = q.SdlCommand.linescan(q.SdlState.PointCloud, 6.0)
    assert line.is_linescan
    assert line.frame_rate_fps == 900.0
    assert line.hfov_center_deg == 0.0
    with pytest.raises(ValueError, match="set_frame_rate_fps"):
        line.frame_rate_fps = 10.0
    assert q.SdlCommand.linescan(q.SdlState.Idle, 6.0, hfov_center_deg=12.5).hfov_center_deg == pytest.approx(12.5)


def test_argument_types_are_checked_by_name():
    command = q.SdlCommand()
    with pytest.raises(TypeError, match="argument 'hfov_deg'"):
        command.hfov_deg = "wide"
    with pytest.raises(OverflowError, match="argument 'req_state'"):
        command.req_state = 300
    with pytest.raises(TypeError, match="argument 'req_state'"):
        q.SdlCommand.linescan(None, 6.0)


@pytest.mark.parametrize(
    "value",
    [q.ProductId.Stelor30, q.SdlStatus.Applied, q.SyncQuality.Good, True, False],
    ids=["other-enum", "status", "quality", "True", "False"],
)
def test_a_member_of_another_enumeration_or_a_bool_is_no_state(value):
    command = q.SdlCommand()
    command.req_state = q.SdlState.Idle
    with pytest.raises(TypeError, match="argument 'req_state'"):
        command.req_state = value
    with pytest.raises(TypeError, match="argument 'req_state'"):
        command.configure(value, 10.0, 30.0, 0.0, 6.0)
    with pytest.raises(TypeError, match="argument 'req_state'"):
        q.SdlCommand.linescan(value, 6.0)
    assert command.req_state == q.SdlState.Idle


def test_other_integer_arguments_refuse_bools_and_foreign_members():
    with pytest.raises(TypeError, match="argument 'frame_index'"):
        q.create_test_frame(frame_index=True)
    with pytest.raises(TypeError, match="argument 'source'"):
        q.QueltoFrame.synthetic(np.zeros((0, 12)), source=q.SdlState.Unknown)


def test_commands_compare_copy_and_pickle_by_value():
    import copy
    import pickle

    command = q.SdlCommand()
    command.configure(q.SdlState.PointCloud, 20.0, 30.0, -5.0, 4.0)
    same = q.SdlCommand()
    same.configure(q.SdlState.PointCloud, 20.0, 30.0, -5.0, 4.0)
    assert command == same and not (command != same)
    assert command != q.SdlCommand() and command != "SdlCommand"
    for twin in (copy.copy(command), copy.deepcopy(command), pickle.loads(pickle.dumps(command))):
        assert twin == command and twin is not command
        assert repr(twin) == repr(command)
    twin = copy.copy(command)
    twin.frame_rate_fps = 5.0
    assert command.frame_rate_fps == 20.0  # copies are independent
    with pytest.raises(TypeError):
        hash(command)  # mutable, compared by value
