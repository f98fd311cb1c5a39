import numpy as np
import pytest

import quelto_api as q

COLUMNS = [
    "range_m", "azimuth_rad", "elevation_rad", "doppler_mps", "snr", "calibrated_reflectance",
    "timestamp_nanosecs", "azimuth_idx", "elevation_idx", "drop_reason", "combine_method", "user_data",
]


def sample_matrix():
    return np.array(
        [
            [10.0, 0.5, -0.25, -1.25, 42.5, -3.0, 4294967295, 65535, 254, 1, 13, 0xBEEF],
            [3.0, -1.0, 0.125, 2.0, 1.0, 0.0, 16384, 1, 2, 45, 10, 0],
            [0.1, 3.0, 1.5, 0.0, 7.0, 1.0, 0, 0, 0, 1, 11, 7],
        ],
        dtype=np.float64,
    )


def expected_xyz(matrix):
    r, az, el = (matrix[:, i].astype(np.float32) for i in range(3))
    return np.stack([r * np.cos(el) * np.cos(az), r * np.cos(el) * np.sin(az), r * np.sin(el)], axis=1)


def test_default_frame():
    frame = q.QueltoFrame()
    assert frame.n_points == 0 and not frame.carries_state
    assert frame.points().shape == (0, 12)
    assert frame.xyz().shape == (0, 3) and frame.xyzv().shape == (0, 4)
    assert frame.valid_mask().shape == (0,)
    assert frame.sensor_state() is None and frame.host_state() is None and frame.state_payload() is None
    assert q.create_default_frame().n_points == 0


def test_views_match_numpy_computations():
    matrix = sample_matrix()
    frame = q.QueltoFrame.synthetic(matrix, source=q.ProductId.SoftwareSimulator, timestamp_seconds=1_700_000_000,
                                    timestamp_nanoseconds=250_000_000, frame_index=9)
    points = frame.points()
    assert points.dtype == np.float64 and points.flags["C_CONTIGUOUS"]
    expected = matrix.copy()
    expected[:, :6] = matrix[:, :6].astype(np.float32)  # the measured columns are stored in single precision
    np.testing.assert_array_equal(points, expected)
    np.testing.assert_array_equal(frame.valid_mask(), [True, False, True])
    np.testing.assert_array_equal(frame.valid_points(), points[[0, 2]])

    xyz = frame.xyz()
    assert xyz.dtype == np.float32 and xyz.shape == (3, 3)
    np.testing.assert_allclose(xyz, expected_xyz(matrix), rtol=1e-6, atol=1e-6)
    np.testing.assert_array_equal(frame.points(cartesian=True)[:, :3], xyz.astype(np.float64))
    np.testing.assert_array_equal(frame.points(cartesian=True)[:, 3:], points[:, 3:])
    xyzv = frame.xyzv()
    np.testing.assert_array_equal(xyzv[:, :3], xyz)
    np.testing.assert_array_equal(xyzv[:, 3], matrix[:, 3].astype(np.float32))
    np.testing.assert_array_equal(frame.valid_xyz(), xyz[[0, 2]])
    np.testing.assert_array_equal(frame.valid_xyzv(), xyzv[[0, 2]])

    assert frame.n_valid_points == 2
    assert frame.timestamp_seconds == 1_700_000_000 and frame.timestamp_nanoseconds == 250_000_000
    assert frame.timestamp == pytest.approx(1_700_000_000.25)
    assert repr(frame) == (
        "QueltoFrame(frame_index=9, n_points=3, n_valid_points=2, timestamp=1700000000.250000, device_id=SIM-SW)"
    )


def test_column_names():
    assert q.QueltoFrame.points_columns() == COLUMNS
    assert q.QueltoFrame.points_columns(cartesian=True) == ["x", "y", "z"] + COLUMNS[3:]
    assert q.QueltoFrame.xyz_columns() == ["x", "y", "z"]
    assert q.QueltoFrame.xyzv_columns() == ["x", "y", "z", "doppler_mps"]


def test_with_points_round_trips_bit_exactly_and_keeps_the_rest():
    frame = q.create_test_frame(frame_index=4, elevations=4, azimuths=5)
    copy = frame.with_points(frame.points())
    np.testing.assert_array_equal(copy.points(), frame.points())
    assert copy.frame_index == 4 and copy.carries_state and copy.device_id == "SIM-SW"
    assert copy.state_payload() == frame.state_payload()
    fewer = frame.with_points(frame.points()[:2])
    assert fewer.n_points == 2 and frame.n_points == 20


def test_cartesian_rows_convert_and_degenerate_rows_store_zeros():
    rows = np.zeros((3, 12))
    rows[0, :3] = (3.0, 4.0, 0.0)
    rows[1, :3] = (np.nan, 1.0, 1.0)
    rows[:, 9] = 1
    frame = q.QueltoFrame.stateless(rows, cartesian=True)
    points = frame.points()
    assert points[0, 0] == pytest.approx(5.0)
    assert points[0, 1] == pytest.approx(np.arctan2(4.0, 3.0))
    np.testing.assert_array_equal(points[1:, :3], 0.0)


@pytest.mark.parametrize(
    "column, value, message",
    [
        (6, -1.0, "matrix row 1: timestamp_nanosecs must be an integer in 0..=4294967295, got -1"),
        (6, 0.5, "matrix row 1: timestamp_nanosecs must be an integer in 0..=4294967295, got 0.5"),
        (9, 256.0, "matrix row 1: drop_reason must be an integer in 0..=255, got 256"),
        (11, np.nan, "matrix row 1: user_data must be an integer in 0..=65535, got NaN"),
    ],
)
def test_row_errors_raise_value_error(column, value, message):
    matrix = sample_matrix()
    matrix[1, column] = value
    with pytest.raises(ValueError) as raised:
        q.QueltoFrame.stateless(matrix)
    assert str(raised.value) == message


def test_matrix_shape_errors():
    with pytest.raises(ValueError, match=r"^matrix must have 12 columns \(the points\(\) layout\), got 11$"):
        q.QueltoFrame.stateless(np.zeros((2, 11)))
    with pytest.raises(ValueError, match="2-dimensional"):
        q.QueltoFrame.stateless(np.zeros(12))
    with pytest.raises(TypeError, match="argument 'matrix'"):
        q.QueltoFrame.stateless("not a matrix")


def test_with_sdl_needs_a_state_carrying_frame():
    command = q.SdlCommand()
    command.configure(q.SdlState.PointCloud, 20.0, 30.0, 0.0, 4.0)
    stateless = q.QueltoFrame.stateless(sample_matrix(), source=q.ProductId.Stelor30, serial_number=5)
    with pytest.raises(ValueError, match="^with_sdl needs a state-carrying frame; this one records as stateless$"):
        stateless.with_sdl(command)

    live_like = q.create_test_frame(elevations=2, azimuths=2)
    edited = live_like.with_points(live_like.points()).with_sdl(command)
    sdl = edited.sensor_state().sdl
    assert sdl.device_state == q.SdlState.PointCloud
    assert sdl.sdl_status == q.SdlStatus.Applied
    assert sdl.frame_rate_fps == 20.0
    assert edited.sensor_state().calibration.chirp_bandwidth_hz == pytest.approx(4e9)  # a simulator identity
    assert live_like.sensor_state().sdl.sdl_status == q.SdlStatus.Unknown


def test_synthetic_errors_and_stateless_clamps():
    with pytest.raises(ValueError, match=r"^synthetic frames cannot claim a real sensor identity \(Stelor 30\)$"):
        q.QueltoFrame.synthetic(sample_matrix(), source=q.ProductId.Stelor30)
    with pytest.raises(ValueError, match="^timestamp_seconds -1 is before the Unix epoch$"):
        q.QueltoFrame.synthetic(sample_matrix(), timestamp_seconds=-1)
    with pytest.raises(ValueError, match="^timestamp_nanoseconds 1000000000 outside 0..=999_999_999$"):
        q.QueltoFrame.synthetic(sample_matrix(), timestamp_nanoseconds=1_000_000_000)

    frame = q.QueltoFrame.stateless(sample_matrix(), source=q.ProductId.Stelor30, serial_number=5,
                                    timestamp_seconds=-5, timestamp_nanoseconds=2_000_000_000)
    assert (frame.timestamp_seconds, frame.timestamp_nanoseconds) == (0, 999_999_999)
    assert frame.device_id == "STL-30-005" and not frame.carries_state
    assert frame.describe().endswith("and device identity and timestamps may be unset.")


def test_describe_lists_device_sdl_and_host_state():
    lines = q.create_test_frame(elevations=1, azimuths=1).describe().split("\n")
    assert lines[0].startswith("QueltoFrame(frame_index=0, n_points=1")
    assert lines[1].startswith("  DeviceInfo(device_id=\"SIM-SW\"")
    assert lines[2].startswith("  SdlDeviceState(")
    assert lines[3] == (
        "  HostState(state_age_frames=0, dropped_ramps=0, sync_valid=false, sync_offset_ns=0, sync_jitter_ns=0, "
        "sync_round_trip_ns=0)"
    )


def test_state_payload_decodes_back():
    frame = q.create_test_frame(frame_index=77)
    payload = frame.state_payload()
    assert len(payload) == 156 and payload[154:] == b"\0\0"
    assert repr(q.decode_sensor_state(payload)) == repr(frame.sensor_state())
    assert frame.sensor_state().counters.total_frame_count == 77


def test_frame_arguments_are_checked_by_name():
    with pytest.raises(OverflowError, match="argument 'frame_index'"):
        q.QueltoFrame.synthetic(sample_matrix(), frame_index=2**32)
    with pytest.raises(TypeError, match="argument 'cartesian'"):
        q.create_test_frame().points(cartesian=1)
    with pytest.raises(TypeError, match="argument 'sdl'"):
        q.create_test_frame().with_sdl(7)


@pytest.mark.parametrize("source", [5, 249, 255, q.ProductId(5)])
def test_synthetic_holds_an_unlisted_identity_as_unknown(source):
    frame = q.QueltoFrame.synthetic(sample_matrix(), source=source)
    assert frame.carries_state and frame.device_id == "Unknown"
    assert frame.state_payload()[69] == q.ProductId.Unknown


def test_frames_copy_and_pickle_whole():
    import copy
    import pickle

    frame = q.QueltoFrame.synthetic(sample_matrix(), source=q.ProductId.IsaacSim, timestamp_seconds=1_700_000_000,
                                    timestamp_nanoseconds=7, frame_index=3)
    stateless = q.QueltoFrame.stateless(sample_matrix(), q.ProductId.Stelor30, 5, 9, 10, 11)
    for original in (frame, stateless, q.QueltoFrame(), q.create_test_frame(elevations=3, azimuths=4)):
        for twin in (copy.copy(original), copy.deepcopy(original), pickle.loads(pickle.dumps(original))):
            assert repr(twin) == repr(original)
            np.testing.assert_array_equal(twin.points(), original.points())
            assert twin.state_payload() == original.state_payload()
            assert twin.carries_state == original.carries_state and twin.device_id == original.device_id
            assert (twin.timestamp_seconds, twin.timestamp_nanoseconds) == (
                original.timestamp_seconds, original.timestamp_nanoseconds)


def test_point_records_view_the_stored_points_without_copying():
    frame = q.QueltoFrame.stateless(sample_matrix())
    records = frame.point_records()
    assert records.shape == (3,) and records.dtype.itemsize == 36
    assert list(records.dtype.names) == COLUMNS
    np.testing.assert_array_equal(np.stack([records[name].astype(np.float64) for name in COLUMNS], axis=1),
                                  frame.points())
    assert np.shares_memory(records, frame.point_records())  # the frame's own memory, every time
    assert not records.flags.writeable
    with pytest.raises(ValueError):
        records["snr"][0] = 1.0
    del frame
    import gc

    gc.collect()
    assert records["user_data"][0] == 0xBEEF  # the view keeps the frame alive
    assert q.QueltoFrame().point_records().shape == (0,)
