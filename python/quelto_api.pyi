"""Type stubs of quelto_api, the host-side client library of the Stelor FMCW lidar.

These stubs are also the source of the module's docstrings: the build turns every docstring below into
the text that help() shows for the same name.
"""

import os
from enum import IntEnum
from typing import Any, ClassVar, Dict, List, Optional, Tuple, Union

import numpy as np
import numpy.typing as npt

class QueltoFrame:
    """One scan: points, frame-start time, frame index, and the sensor and host state stamped on it; immutable, edits return new frames."""

    def __init__(self) -> None:
        """The default frame: no points, zero time and index, no sensor state."""
    @property
    def n_points(self) -> int:
        """Number of points, valid or not."""
    @property
    def n_valid_points(self) -> int:
        """Number of points whose drop_reason is 1 (valid)."""
    @property
    def frame_index(self) -> int:
        """The device frame counter."""
    @property
    def timestamp(self) -> float:
        """Frame-start time in seconds since the epoch (quantised; timestamp_seconds and timestamp_nanoseconds are exact)."""
    @property
    def timestamp_seconds(self) -> int:
        """Whole seconds of the frame-start time since the epoch."""
    @property
    def timestamp_nanoseconds(self) -> int:
        """Nanoseconds of the frame-start time, 0..999999999."""
    @property
    def device_id(self) -> str:
        """The device ID of the frame's identity, e.g. "STL-30-005" or "SIM-SW"."""
    @property
    def carries_state(self) -> bool:
        """True when the frame carries real sensor and host state."""
    def points(self, cartesian: Optional[bool] = None) -> npt.NDArray[np.float64]:
        """The (N, 12) float64 point matrix, columns as points_columns(cartesian); x, y, z first with cartesian."""
    def valid_points(self, cartesian: Optional[bool] = None) -> npt.NDArray[np.float64]:
        """The rows of points(cartesian) whose drop_reason is 1."""
    def xyz(self) -> npt.NDArray[np.float32]:
        """The (N, 3) float32 Cartesian coordinates in metres (+x forward, +y left, +z up)."""
    def valid_xyz(self) -> npt.NDArray[np.float32]:
        """The rows of xyz() whose drop_reason is 1."""
    def xyzv(self) -> npt.NDArray[np.float32]:
        """The (N, 4) float32 matrix x, y, z, doppler_mps."""
    def valid_xyzv(self) -> npt.NDArray[np.float32]:
        """The rows of xyzv() whose drop_reason is 1."""
    def valid_mask(self) -> npt.NDArray[np.bool_]:
        """The (N,) bool vector, True where drop_reason is 1."""
    def point_records(self) -> npt.NDArray[np.void]:
        """A read-only zero-copy view of the stored points: (N,) structured array of 36-byte records, fields as points_columns()."""
    @staticmethod
    def points_columns(cartesian: Optional[bool] = None) -> List[str]:
        """The twelve column names of points(cartesian)."""
    @staticmethod
    def xyz_columns() -> List[str]:
        """The column names of xyz(): x, y, z."""
    @staticmethod
    def xyzv_columns() -> List[str]:
        """The column names of xyzv(): x, y, z, doppler_mps."""
    def sensor_state(self) -> Optional[SensorState]:
        """The sensor state in physical units, or None when the frame carries no state."""
    def host_state(self) -> Optional[HostState]:
        """The host context stamped at publication, or None when the frame carries no state."""
    def state_payload(self) -> Optional[bytes]:
        """The 156-byte sensor-state payload as a recording stores it, or None when the frame carries no state."""
    def describe(self) -> str:
        """The frame's repr, then its device, SDL and host state, one per line (or a note that it has none)."""
    def ego_velocity(self) -> Optional[EgoVelocity]:
        """The sensor's own velocity estimated from the Doppler of the static points, or None when the frame cannot tell it (too few valid points, too little spread of directions, no consensus)."""
    def motion(self, threshold: Optional[float] = None) -> Optional[Tuple[npt.NDArray[np.float32], npt.NDArray[np.bool_]]]:
        """The (N,) float32 Doppler left after taking out the ego velocity (NaN for invalid points) and the (N,) bool mask of points moving faster than threshold m/s (default 0.25), or None without an ego-velocity estimate."""
    def with_points(self, matrix: npt.NDArray[np.float64], cartesian: Optional[bool] = None) -> QueltoFrame:
        """A new frame with the points of an (N, 12) matrix in the points() layout and everything else copied."""
    def with_sdl(self, sdl: SdlCommand) -> QueltoFrame:
        """A new frame whose SDL state reads as if the sensor had applied the command; needs a state-carrying frame."""
    @staticmethod
    def synthetic(
        matrix: npt.NDArray[np.float64],
        source: Optional[Union[ProductId, int]] = None,
        timestamp_seconds: Optional[int] = None,
        timestamp_nanoseconds: Optional[int] = None,
        frame_index: Optional[int] = None,
        cartesian: Optional[bool] = None,
    ) -> QueltoFrame:
        """A state-carrying frame of generated points from an unknown or simulator source (an unlisted id reads as Unknown)."""
    @staticmethod
    def stateless(
        matrix: npt.NDArray[np.float64],
        source: Optional[Union[ProductId, int]] = None,
        serial_number: Optional[int] = None,
        timestamp_seconds: Optional[int] = None,
        timestamp_nanoseconds: Optional[int] = None,
        frame_index: Optional[int] = None,
        cartesian: Optional[bool] = None,
    ) -> QueltoFrame:
        """A frame of points that arrived without sensor state, from any source; out-of-range times clamp."""
    def __copy__(self) -> QueltoFrame:
        """The same immutable frame."""
    def __deepcopy__(self, memo: Dict[int, Any]) -> QueltoFrame:
        """The same immutable frame."""
    def __getstate__(self) -> Tuple[bytes, bytes]:
        """The frame for pickle: its 200-byte C meta and its 36-byte points."""
    def __setstate__(self, state: Tuple[bytes, bytes]) -> None:
        """Rebuilds a pickled frame."""
    def __repr__(self) -> str:
        """The text QueltoFrame(frame_index=..., n_points=..., n_valid_points=..., timestamp=..., device_id=...)."""

class SdlCommand:
    """An SDL command: the requested sensor state and scan settings; setters validate and quantise, and leave the command unchanged when they raise ValueError."""

    def __init__(self) -> None:
        """The sensor's power-on defaults: Unknown state, 10 fps, 45 deg, centre 0, 6 GHz."""
    @property
    def req_state(self) -> SdlState:
        """The requested state; only Standby, WarmUp, Idle, PointCloud and CoolDown can be set."""
    @req_state.setter
    def req_state(self, value: Union[SdlState, int]) -> None: ...
    @property
    def frame_rate_fps(self) -> float:
        """Frame rate, 1..20 fps in steps of 0.5 (900 for a static line, which cannot be set)."""
    @frame_rate_fps.setter
    def frame_rate_fps(self, value: float) -> None: ...
    @property
    def hfov_deg(self) -> float:
        """Horizontal field of view, 0..120 deg in steps of 0.1; cannot switch between swept and static line."""
    @hfov_deg.setter
    def hfov_deg(self, value: float) -> None: ...
    @property
    def hfov_center_deg(self) -> float:
        """Centre of the horizontal field of view, -60..60 deg in steps of 0.1."""
    @hfov_center_deg.setter
    def hfov_center_deg(self, value: float) -> None: ...
    @property
    def ramp_bandwidth_ghz(self) -> float:
        """Ramp bandwidth, 0.5..10 GHz in steps of 0.1."""
    @ramp_bandwidth_ghz.setter
    def ramp_bandwidth_ghz(self, value: float) -> None: ...
    @property
    def ramp_length(self) -> SdlRampLength:
        """The ramp length; always V16_384us in commands built here."""
    @property
    def is_linescan(self) -> bool:
        """True for a static line (mirror parked, HFOV 0 deg, 900 lines/s)."""
    def configure(
        self,
        req_state: Union[SdlState, int],
        frame_rate_fps: float,
        hfov_deg: float,
        hfov_center_deg: float,
        ramp_bandwidth_ghz: float,
    ) -> None:
        """Sets every field in one validated call; HFOV 0 makes a static line and ignores the frame rate."""
    @staticmethod
    def linescan(
        req_state: Union[SdlState, int], ramp_bandwidth_ghz: float, hfov_center_deg: Optional[float] = None
    ) -> SdlCommand:
        """A new static-line command (mirror parked, 900 lines/s)."""
    def __eq__(self, other: object) -> bool:
        """True for a command with the same nine bytes."""
    def __copy__(self) -> SdlCommand:
        """An independent copy."""
    def __deepcopy__(self, memo: Dict[int, Any]) -> SdlCommand:
        """An independent copy."""
    def __getstate__(self) -> bytes:
        """The command's nine bytes, for pickle."""
    def __setstate__(self, state: bytes) -> None:
        """Rebuilds a pickled command from its nine bytes."""
    __hash__: ClassVar[None]  # type: ignore[assignment]
    def __repr__(self) -> str:
        """The text SdlCommand { req_state: ..., ... } with every field in physical units."""

class SensorState:
    """A heartbeat's sensor state in physical units."""

    @property
    def device(self) -> DeviceInfo:
        """Identity and firmware versions."""
    @property
    def sdl(self) -> SdlDeviceState:
        """The SDL configuration the sensor runs."""
    @property
    def health(self) -> HealthState:
        """Health words, temperatures and laser figures of merit."""
    @property
    def counters(self) -> CounterState:
        """Frame, ramp and drop counters."""
    @property
    def calibration(self) -> CalibrationState:
        """Calibration constants."""
    @property
    def dsp_header(self) -> DspHeaderState:
        """The DSP header time and sweep direction."""
    @property
    def peaks_per_frame(self) -> int:
        """Ramps the DSP delivers per frame, derived from the SDL settings."""
    @property
    def last_heartbeat_frame(self) -> int:
        """The heartbeat's frame counter; 0 means no heartbeat yet."""
    @property
    def is_linearization_settling(self) -> bool:
        """True while the laser linearisation settles after an SDL change."""
    def to_sdl_command(self) -> SdlCommand:
        """The command the sensor reports running; ValueError when the readback is no valid command."""
    def __repr__(self) -> str:
        """The class name and every field as name=value, in order."""

class SdlDeviceState:
    """The SDL configuration the sensor reports running."""

    @property
    def device_state(self) -> SdlState:
        """The current state."""
    @property
    def sdl_status(self) -> SdlStatus:
        """The sensor's verdict on the last command."""
    @property
    def frame_rate_fps(self) -> float:
        """Frame rate in fps (900 for a static line)."""
    @property
    def hfov_deg(self) -> float:
        """Horizontal field of view in degrees."""
    @property
    def hfov_center_deg(self) -> float:
        """Centre of the horizontal field of view in degrees."""
    @property
    def ramp_bandwidth_ghz(self) -> float:
        """Ramp bandwidth in GHz."""
    @property
    def ramp_length(self) -> SdlRampLength:
        """Ramp length."""
    def __repr__(self) -> str:
        """The class name and every field as name=value, in order."""

class HealthState:
    """Health words, temperatures and laser figures of merit."""

    @property
    def error_word(self) -> int:
        """The 64-bit error bit set."""
    @property
    def hardware_health(self) -> int:
        """The 32-bit hardware health bit set."""
    @property
    def power_health(self) -> int:
        """The 8-bit power health bit set."""
    @property
    def velan_board_temp_c(self) -> float:
        """Velan board temperature in deg C."""
    @property
    def dorim_board_temp_c(self) -> float:
        """Dorim board temperature in deg C."""
    @property
    def pic_temp_c(self) -> float:
        """PIC temperature in deg C."""
    @property
    def soa_temp_c(self) -> float:
        """SOA temperature in deg C."""
    @property
    def adc_temp_c(self) -> float:
        """ADC temperature in deg C."""
    @property
    def fpga_temp_c(self) -> float:
        """FPGA temperature in deg C."""
    @property
    def ll_fom(self) -> float:
        """Laser-linearisation figure of merit."""
    @property
    def ll_fom_smoothed(self) -> float:
        """Smoothed laser-linearisation figure of merit."""
    @property
    def lo_power_mon(self) -> int:
        """Raw LO power monitor reading."""
    def __repr__(self) -> str:
        """The class name and every field as name=value; health words in hex, temperatures with one decimal."""

class CounterState:
    """The sensor's frame, ramp and drop counters."""

    @property
    def total_frame_count(self) -> int:
        """Frames since sensor boot."""
    @property
    def total_ramp_count(self) -> int:
        """Ramps since sensor boot."""
    @property
    def total_drops_count(self) -> int:
        """Drops the sensor counted."""
    @property
    def any_drops_sticky(self) -> bool:
        """True once any drop occurred since sensor boot."""
    @property
    def mcu_cycles_counter(self) -> int:
        """The MCU cycle counter."""
    def __repr__(self) -> str:
        """The class name and every field as name=value, in order."""

class DeviceInfo:
    """The sensor's identity and firmware versions."""

    @property
    def device_id(self) -> str:
        """The device ID, e.g. "STL-30-005"."""
    @property
    def serial_number(self) -> int:
        """The serial number."""
    @property
    def fpga_version(self) -> str:
        """FPGA version, e.g. "v1.2.3"."""
    @property
    def mcu_version(self) -> str:
        """MCU version, e.g. "v1.2.3"."""
    def __repr__(self) -> str:
        """The class name and every field as name=value, in order."""

class CalibrationState:
    """The sensor's calibration constants."""

    @property
    def encoder_azimuth_offset(self) -> int:
        """Encoder azimuth offset in counts."""
    @property
    def doppler_calibration_mirror_bias(self) -> float:
        """Doppler calibration mirror bias."""
    @property
    def doppler_calibration_mirror_offset(self) -> float:
        """Doppler calibration mirror offset."""
    @property
    def chirp_bandwidth_hz(self) -> float:
        """Measured chirp bandwidth in Hz."""
    @property
    def datum_delta_x_m(self) -> float:
        """Datum offset along x in metres."""
    @property
    def datum_delta_y_m(self) -> float:
        """Datum offset along y in metres."""
    @property
    def datum_delta_z_m(self) -> float:
        """Datum offset along z in metres."""
    @property
    def encoder_eccentricity_coeffs(self) -> List[float]:
        """The six encoder eccentricity coefficients, constant term first."""
    @property
    def reflectance_poly_coeffs(self) -> List[float]:
        """The four reflectance polynomial coefficients."""
    @property
    def reflectance_channel_scales(self) -> List[float]:
        """The scales of channels 1..7 relative to channel 0."""
    def __repr__(self) -> str:
        """The class name and every field as name=value, in order."""

class DspHeaderState:
    """The DSP header time and sweep direction."""

    @property
    def timestamp_seconds(self) -> int:
        """Whole seconds since the epoch."""
    @property
    def timestamp_nanoseconds(self) -> int:
        """Nanoseconds, 0..999999999."""
    @property
    def frame_start_toggle(self) -> DspFrameStartToggle:
        """Mirror sweep direction at frame start."""
    def __repr__(self) -> str:
        """The class name and every field as name=value, in order."""

class HostState:
    """The host context stamped on a frame when it was published."""

    @property
    def state_age_frames(self) -> int:
        """Frames by which the sensor state lags the frame (0 fresh)."""
    @property
    def dropped_ramps(self) -> int:
        """Ramps dropped within the frame."""
    @property
    def sync_valid(self) -> bool:
        """True when the sync fields hold a fresh time-sync measurement."""
    @property
    def sync_offset_ns(self) -> int:
        """Host minus FPGA clock offset in ns."""
    @property
    def sync_jitter_ns(self) -> int:
        """Standard deviation of the offset in ns."""
    @property
    def sync_round_trip_ns(self) -> int:
        """Round trip of the kept read in ns."""
    def __repr__(self) -> str:
        """The class name and every field as name=value, in order."""

class TimeSyncState:
    """The host-FPGA clock agreement."""

    @property
    def quality(self) -> SyncQuality:
        """Verdict on the clock agreement."""
    @property
    def valid(self) -> bool:
        """True when the latest measurement is fresh."""
    @property
    def offset_ns(self) -> int:
        """Host minus FPGA clock offset in ns (positive: the FPGA is behind)."""
    @property
    def round_trip_ns(self) -> int:
        """Round trip of the kept read in ns."""
    @property
    def jitter_ns(self) -> int:
        """Standard deviation of the offset over the window in ns."""
    @property
    def sample_count(self) -> int:
        """Measurements in the window."""
    @property
    def age_ms(self) -> int:
        """Milliseconds since the last fresh measurement."""
    def __repr__(self) -> str:
        """The class name and every field as name=value, in order."""

class SdlStatus(IntEnum):
    """Outcome of an SDL command."""

    Unknown = 0
    Idle = 1
    Pending = 2
    Applied = 3
    BadFovCenterCombo = 4
    InvalidParameter = 5
    InvalidStateTransition = 6
    MissingCalibration = 7
    UnableToCalibrate = 8
    ParseError = 9
    ApplicationError = 10
    FovFpsError = 11
    CommandBuildFailed = 12
    PreviousCommandPending = 13
    SendFailed = 14
    Timeout = 15
    MaxRetriesExceeded = 16
    StreamReset = 17
    MessageReadyForMcu = 18
    ValidMessageParsed = 19
    ObserverOnly = 20

class SyncQuality(IntEnum):
    """Verdict on the host-FPGA clock agreement, ordered worst to best."""

    Unsynced = 0
    Poor = 1
    Fair = 2
    Good = 3
    Excellent = 4

class ProductId(IntEnum):
    """The device identity a heartbeat reports; unlisted bytes read as Unknown."""

    Unknown = 0
    Orvel = 1
    Fenorvel = 2
    StelorBenchtop = 3
    Stelor30 = 4
    VivadoSimulator = 250
    VerilatorSimulator = 251
    XceliumSimulator = 252
    IsaacSim = 253
    SoftwareSimulator = 254

def decode_sensor_state(payload: Union[bytes, bytearray, memoryview, npt.NDArray[np.uint8]]) -> SensorState:
    """Decodes a stored sensor-state payload (a buffer of at least 154 bytes) into a SensorState."""

def api_version() -> str:
    """This library's version; not that of the library that wrote a recording."""

def interface_contract_version() -> str:
    """The version of the sensor interface contract this library was built against."""

class QueltoPlayback:
    """Plays a .qlto recording back frame by frame, optionally paced and looping."""

    def __init__(
        self, rate: Optional[float] = None, loopback: Optional[bool] = None, keep_invalid_points: Optional[bool] = None
    ) -> None:
        """A player with no file open: paced at rate times the recorded speed (None unpaced), looping with loopback."""
    def open(self, file_path: Union[str, bytes, os.PathLike]) -> None:
        """Opens a recording; OSError (FileNotFoundError, ...) when it cannot, keeping the previous file open."""
    def reset(self) -> None:
        """Rewinds to the first frame."""
    def __iter__(self) -> QueltoPlayback:
        """The player itself."""
    def __next__(self) -> QueltoFrame:
        """The next frame; StopIteration at the end unless looping."""
    def __enter__(self) -> QueltoPlayback:
        """The player itself."""
    def __exit__(self, exc_type: object, exc_val: object, exc_tb: object) -> bool:
        """Leaves the file open and lets exceptions propagate."""
    @property
    def is_open(self) -> bool:
        """True once a file is open."""
    @property
    def api_version(self) -> Optional[str]:
        """The version of the library that wrote the open recording."""
    @property
    def frame_index(self) -> int:
        """Frames played since opening or rewinding, minus one (0 before the first)."""
    @property
    def frame_timestamp(self) -> float:
        """The current frame's time in seconds since the epoch."""
    @property
    def rate(self) -> Optional[float]:
        """The pacing rate, or None when unpaced."""
    @property
    def loopback(self) -> bool:
        """True when playback starts again at the end."""
    def __repr__(self) -> str:
        """The text QueltoPlayback(rate=..., loopback=..., keep_invalid_points=..., is_open=...)."""

class StelorConfig:
    """Configuration for the Stelor LiDAR pipeline.
    Construct either from a JSON file or with defaults and setters."""

    def __init__(self) -> None:
        """Every default (the addresses are 192.168.1.x: set them before starting a client)."""
    @staticmethod
    def from_json(path: Union[str, bytes, os.PathLike]) -> StelorConfig:
        """The checked configuration in a JSON file (missing keys keep their defaults); ValueError with the first problem."""
    def set_bind_addr(self, v: str) -> None:
        """Sets receiver.multicast.bind_addr, the local "ip:port" the stream arrives at."""
    def set_group_addr(self, v: str) -> None:
        """Sets receiver.multicast.group_addr, the multicast group of the stream."""
    def set_interface_addr(self, v: str) -> None:
        """Sets receiver.multicast.interface_addr, the local interface that joins the group ("0.0.0.0": the OS picks)."""
    def set_batch_size(self, v: int) -> None:
        """Sets receiver.batch_size, messages per batch (at least 2)."""
    def set_recv_buffer_size(self, v: int) -> None:
        """Sets receiver.recv_buffer_size, bytes per datagram buffer (at least 293)."""
    def set_receiver_channel_capacity(self, v: int) -> None:
        """Sets receiver.channel_capacity, batches queued for the pipeline (at least 1)."""
    def set_use_msg_timestamp(self, v: bool) -> None:
        """Sets receiver.use_msg_timestamp: frames keep the sensor's time stamps rather than the host's."""
    def set_accept_any_sender(self, v: bool) -> None:
        """Sets receiver.accept_any_sender: take the stream from any sender, not only the sensor's address."""
    def set_vel_corr_factor(self, v: float) -> None:
        """Sets dsp.vel_corr_factor, the Doppler correction multiplier."""
    def set_bandwidth_hz(self, v: float) -> None:
        """Sets dsp.bandwidth_hz, overriding the sensor's chirp bandwidth (0.5e9..1e10 Hz); it stays set."""
    def set_elevation_fov_deg(self, v: float) -> None:
        """Sets dsp.elevation_fov_deg, the elevation field of view (0..180 deg, exclusive)."""
    def set_peak_combine_twin_only(self, v: bool) -> None:
        """Sets dsp.peak_combine.twin_only: literal-twin pairing only."""
    def set_peak_combine_cluster_min_size(self, v: int) -> None:
        """Sets dsp.peak_combine.cluster_min_size, the inlier count a channel needs."""
    def set_peak_combine_beat_thresh_hz(self, v: float) -> None:
        """Sets dsp.peak_combine.beat_thresh_hz, a static beat threshold in Hz; 0.0 derives it again."""
    def set_peak_combine_beat_outlier_removal(self, v: bool) -> None:
        """Sets dsp.peak_combine.beat_outlier_removal."""
    def set_peak_combine_snr_pre_threshold_enabled(self, v: bool) -> None:
        """Sets dsp.peak_combine.snr_pre_threshold_enabled."""
    def set_peak_combine_snr_pre_threshold_max_db(self, v: float) -> None:
        """Sets dsp.peak_combine.snr_pre_threshold_max_db, the SNR threshold at DC in dB."""
    def set_peak_combine_snr_pre_threshold_min_db(self, v: float) -> None:
        """Sets dsp.peak_combine.snr_pre_threshold_min_db, the SNR threshold floor in dB."""
    def set_peak_combine_snr_pre_threshold_slope_db_per_hz(self, v: float) -> None:
        """Sets dsp.peak_combine.snr_pre_threshold_slope_db_per_hz, the threshold slope in dB per Hz."""
    def set_rd_outlier_range_thresh_min_m(self, v: float) -> None:
        """Sets rd_outlier.range_thresh_min_m, the range tolerance at the origin in m."""
    def set_rd_outlier_range_thresh_max_m(self, v: float) -> None:
        """Sets rd_outlier.range_thresh_max_m, the range tolerance at ref_range_m in m."""
    def set_rd_outlier_doppler_thresh_min_mps(self, v: float) -> None:
        """Sets rd_outlier.doppler_thresh_min_mps, the Doppler tolerance at the origin in m/s."""
    def set_rd_outlier_doppler_thresh_max_mps(self, v: float) -> None:
        """Sets rd_outlier.doppler_thresh_max_mps, the Doppler tolerance at ref_range_m in m/s."""
    def set_rd_outlier_ref_range_m(self, v: float) -> None:
        """Sets rd_outlier.ref_range_m, where the tolerances reach their maxima, in m."""
    def set_range_min(self, v: float) -> None:
        """Sets bounds.range_min in m; it stays set."""
    def set_range_max(self, v: float) -> None:
        """Sets bounds.range_max in m; it stays set."""
    def set_doppler_min(self, v: float) -> None:
        """Sets bounds.doppler_min in m/s; it stays set."""
    def set_doppler_max(self, v: float) -> None:
        """Sets bounds.doppler_max in m/s; it stays set."""
    def set_azimuth_deg_min(self, v: float) -> None:
        """Sets bounds.azimuth_deg_min in degrees; it stays set."""
    def set_azimuth_deg_max(self, v: float) -> None:
        """Sets bounds.azimuth_deg_max in degrees; it stays set."""
    def set_elevation_deg_min(self, v: float) -> None:
        """Sets bounds.elevation_deg_min in degrees; it stays set."""
    def set_elevation_deg_max(self, v: float) -> None:
        """Sets bounds.elevation_deg_max in degrees; it stays set."""
    def set_spatial_filter_enabled(self, v: bool) -> None:
        """Sets spatial_filter.enabled."""
    def set_spatial_min_valid_neighbors(self, v: int) -> None:
        """Sets spatial_filter.min_valid_neighbors (0..255; at most 14 while enabled)."""
    def set_spatial_point_cluster_size(self, v: int) -> None:
        """Sets spatial_filter.point_cluster_size (0..255; at most 14 while enabled)."""
    def set_spatial_support_threshold(self, v: float) -> None:
        """Sets spatial_filter.support_threshold (finite, not negative)."""
    def set_diagnostic_mode(self, v: bool) -> None:
        """Sets frame_assembler.diagnostic_mode: frames keep dropped points with their drop reason."""
    def set_eval_mode(self, v: bool) -> None:
        """Sets eval.enabled (kept and shown; nothing acts on it)."""
    def set_report_dir(self, v: str) -> None:
        """Sets eval.report_dir (kept and shown; nothing acts on it)."""
    def set_fpga_target_addr(self, v: str) -> None:
        """Sets sdl.target_addr, the sensor's control address "ip:port"."""
    def set_sdl_timeout_sec(self, v: float) -> None:
        """Sets sdl.timeout_sec, the time one SDL command may take (above 0, at most 30 s)."""
    def set_sdl_max_retries(self, v: int) -> None:
        """Sets sdl.max_retries, the re-sends of one SDL command (0..255)."""
    def set_restore_state_after_reset(self, v: bool) -> None:
        """Sets session.restore_state_after_reset: after the sensor started again, re-apply the command it last applied at this client's request."""
    def set_silence_frames(self, v: int) -> None:
        """Sets session.silence_frames, the frame periods without a heartbeat after which the sensor counts as silent (2..1000)."""
    def set_observer_only(self, v: bool) -> None:
        """Sets observer_only: receive only, never send a packet to the sensor."""
    def set_stream_transport(self, v: Union[StreamTransport, int]) -> None:
        """Sets stream_transport, what a primary client asks the sensor to push: Unicast or Multicast."""
    def __repr__(self) -> str:
        """The whole tree on one line: StelorConfig { receiver: ReceiverConfig { ... }, ... }."""

class StelorClient:
    """A client of one sensor: receives its stream as frames and, unless observer-only, commands it. A context manager (started on entry, stopped on exit) and an iterable of frames (until stopped)."""

    def __init__(self, config: StelorConfig) -> None:
        """A stopped client with its own copy of the configuration, which is checked; RuntimeError when it is invalid."""
    def start(self) -> None:
        """Starts receiving and (unless observer-only) controlling the sensor; RuntimeError when it cannot. From then on SIGINT, SIGTERM, SIGHUP and SIGQUIT stop the client instead of the program."""
    def stop(self) -> None:
        """Stops everything; harmless when not started; the client can be started again."""
    def is_running(self) -> bool:
        """True while started, not stopped, with no termination signal received and the data path alive."""
    def wait_for_shutdown(self) -> None:
        """Waits until a termination signal arrives or stop() is called (from another thread); returns at once when not running."""
    def try_receive_frame(self) -> Optional[QueltoFrame]:
        """The next buffered frame (four are buffered; the newest are dropped when the caller falls behind), or None; never waits."""
    def sensor_state(self) -> SensorState:
        """The latest heartbeat's sensor state (last_heartbeat_frame 0 before the first)."""
    def time_sync_state(self) -> TimeSyncState:
        """The latest host-FPGA clock agreement; quality Unsynced until the first measurement."""
    def comms_health(self) -> CommsHealth:
        """The control link's health as the comms monitor judges it (zeros while stopped or observer-only)."""
    def session(self) -> SessionState:
        """How the session with the sensor stands: the link, its resets and silences, the last event; back to its initial value at stop."""
    def wait_for_heartbeat(self) -> None:
        """Waits until a heartbeat has been received (at once if one was); RuntimeError after 10 s, KeyboardInterrupt on Ctrl-C."""
    def send_sdl(self, cmd: SdlCommand) -> SdlStatus:
        """Starts sending an SDL command without waiting: Pending (drive it with poll_sdl), or why nothing was sent."""
    def poll_sdl(self) -> SdlStatus:
        """Idle with nothing in flight, Pending while waiting, else how the last command ended."""
    def send_sdl_blocking(self, cmd: SdlCommand) -> SdlStatus:
        """Sends an SDL command and waits until it is applied, refused or timed out; KeyboardInterrupt on Ctrl-C leaves it in flight."""
    def ensure_idle_for_calibration(self) -> None:
        """Drives the sensor to Idle with the fixed calibration scan and waits for it; RuntimeError with the full error chain on failure."""
    def apply_default_background_noise(self) -> None:
        """Writes the unit's built-in background-noise mask into the sensor (an idle Stelor 30); RuntimeError with the full error chain on failure."""
    def refine_background_noise(self, iterations: Optional[int] = None) -> None:
        """The default mask, then up to `iterations` (None: 5) rounds of noise capture and refinement with the window covered; leaves the sensor Idle; RuntimeError with the full error chain on failure."""
    def start_diagnostic_capture(self, path: Union[str, bytes, os.PathLike], overwrite: Optional[bool] = None) -> None:
        """Starts capturing the raw stream into `path` (an existing file only with overwrite=True); RuntimeError when diagnostic mode is off, the client is not running or a capture already runs."""
    def stop_diagnostic_capture(self) -> None:
        """Asks the capture to stop; returns at once, the file ends at the next frame boundary."""
    def is_diagnostic_capturing(self) -> bool:
        """True while a capture runs (until its writer has finished)."""
    def diagnostic_capture_error(self) -> Optional[str]:
        """Why the last capture ended badly; None while it runs or when it ended well."""
    def __enter__(self) -> StelorClient:
        """Starts the client and returns it."""
    def __exit__(self, exc_type: object, exc_val: object, exc_tb: object) -> bool:
        """Stops the client and lets exceptions propagate."""
    def __iter__(self) -> StelorClient:
        """The client itself: iterating yields frames until the client stops."""
    def __next__(self) -> QueltoFrame:
        """The next frame, waiting for it; StopIteration once the client is not running and no frame is buffered."""

class DspFrameStartToggle(IntEnum):
    """Mirror sweep direction at frame start."""

    CW = 0
    CCW = 1

class SdlRampLength(IntEnum):
    """Ramp length of an SDL command."""

    Unknown = 0
    V8_192us = 1
    V16_384us = 2

class SdlState(IntEnum):
    """The sensor's operating state; the host may request Standby, WarmUp, Idle, PointCloud and CoolDown."""

    Unknown = 0
    ErrorFault = 1
    Boot = 2
    Initialization = 3
    Standby = 4
    WarmUp = 5
    Idle = 6
    PointCloud = 7
    CoolDown = 8
    DebugCalibration = 9
    Reserved = 10
    ReservedV11 = 11
    ReservedV12 = 12
    ReservedV13 = 13
    ReservedV14 = 14
    FirmwareUpdate = 15

class StreamTransport(IntEnum):
    """How a primary client asks the sensor to push its stream: back to this host, or to the multicast group."""

    Unicast = 0
    Multicast = 1

class CommsVerdict(IntEnum):
    """The comms monitor's verdict on the control link."""

    Unknown = 0
    Lost = 1
    Degraded = 2
    Healthy = 3

class CommsHealth:
    """The control link's health over the comms monitor's last 100 probes (the link is probed only while the sensor does not stream)."""

    @property
    def ok_count(self) -> int:
        """Probes answered in time."""
    @property
    def probe_count(self) -> int:
        """Probes in the window."""
    @property
    def verdict(self) -> CommsVerdict:
        """Unknown without probes or while fewer than 20 all succeeded, Lost when none did, Healthy when all of at least 20 did, else Degraded."""
    def __repr__(self) -> str:
        """The text CommsHealth(ok_count=..., probe_count=..., verdict=...)."""

class SessionLink(IntEnum):
    """How the client's link with its sensor stands."""

    Waiting = 0
    Connected = 1
    Silent = 2
    Recovering = 3

class SessionEvent(IntEnum):
    """The last thing that happened in the session with the sensor."""

    NoEvent = 0
    SensorHeard = 1
    SensorSilent = 2
    SensorReturned = 3
    SensorReset = 4
    StateRestored = 5
    RestoreFailed = 6

class SessionState:
    """The client's session with its sensor: whether it is heard, how often it started again or fell silent, and the last event."""

    @property
    def link(self) -> SessionLink:
        """Waiting until the first heartbeat, Connected while heartbeats arrive, Silent after the configured frame periods without one, Recovering while the commanded state is restored after a reset."""
    @property
    def resets(self) -> int:
        """Times the sensor started again (a power cycle, a reboot) during this start."""
    @property
    def silences(self) -> int:
        """Times the sensor fell silent during this start."""
    @property
    def frames_lost(self) -> int:
        """Frames the sensor counted while it streamed that never arrived."""
    @property
    def since_heard_ms(self) -> int:
        """Milliseconds since the last heartbeat (2**64 - 1 before the first)."""
    @property
    def last_event(self) -> SessionEvent:
        """The last thing that happened (NoEvent before anything did)."""
    @property
    def last_event_age_ms(self) -> int:
        """Milliseconds since the last event (2**64 - 1 before the first)."""
    def __repr__(self) -> str:
        """The class name and every field as name=value, in order."""

class QueltoRecorder:
    """Writes frames to .qlto recordings, splitting into numbered files at per-file limits and stopping at total limits."""

    def __init__(
        self,
        output_path: Union[str, bytes, os.PathLike],
        timestamp_filename: Optional[bool] = None,
        frames_per_file: Optional[int] = None,
        duration_per_file: Optional[int] = None,
        size_per_file_mb: Optional[int] = None,
        max_total_frames: Optional[int] = None,
        max_total_duration: Optional[int] = None,
        max_total_size_mb: Optional[int] = None,
        overwrite: Optional[bool] = None,
    ) -> None:
        """Validates the limits (None is unlimited; durations in s, sizes in MiB) and creates the first file."""
    def record_frame(self, frame: QueltoFrame) -> RecordStatus:
        """Writes one frame: OK, SPLIT (into a new file) or STOP (a total limit is reached)."""
    def finalize(self) -> None:
        """Completes the recording; a second call does nothing."""
    @property
    def frames_recorded(self) -> int:
        """Frames written so far (the final count after finalize)."""
    @property
    def split_count(self) -> int:
        """Files opened so far."""
    @property
    def current_file_path(self) -> str:
        """The file being written (the last one after finalize)."""
    @property
    def is_active(self) -> bool:
        """False after finalize."""
    def __enter__(self) -> QueltoRecorder:
        """The recorder itself."""
    def __exit__(self, exc_type: object, exc_val: object, exc_tb: object) -> bool:
        """Finalizes the recorder and lets exceptions propagate."""
    def __repr__(self) -> str:
        """The text QueltoRecorder(frames_recorded=..., split_count=..., active=true), or QueltoRecorder(active=false)."""

class RecordStatus:
    """The outcome of QueltoRecorder.record_frame: str() "ok", "split" or "stop"; compares only with RecordStatus."""

    OK: ClassVar[RecordStatus]
    SPLIT: ClassVar[RecordStatus]
    STOP: ClassVar[RecordStatus]
    def __eq__(self, other: object) -> bool:
        """True for the same status."""
    def __ne__(self, other: object) -> bool:
        """True for another status."""
    def __hash__(self) -> int:
        """The status number."""
    def __repr__(self) -> str:
        """The constant's name: RecordStatus.OK, RecordStatus.SPLIT or RecordStatus.STOP."""
    def __str__(self) -> str:
        """The status word: ok, split or stop."""

def init_quelto_logging() -> None:
    """Sends the library's log to standard error (level info, or the QUELTO_LOG filter); call once."""

def create_default_frame() -> QueltoFrame:
    """The default frame: no points, zero time and index, no sensor state."""

def create_test_frame(
    timestamp_seconds: Optional[int] = None,
    timestamp_nanoseconds: Optional[int] = None,
    frame_index: Optional[int] = None,
    elevations: Optional[int] = None,
    azimuths: Optional[int] = None,
    range: Optional[float] = None,
    drop_center: Optional[bool] = None,
) -> QueltoFrame:
    """A synthetic curved wall: elevations x azimuths points at one range over 90 x 45 deg; drop_center drops the middle quarter."""

class EgoVelocity:
    """The sensor's own linear velocity estimated from one frame's Doppler (m/s in the sensor frame: +x forward, +y left, +z up), with its quality."""

    @property
    def vx(self) -> float:
        """Velocity along x (forward), m/s."""
    @property
    def vy(self) -> float:
        """Velocity along y (left), m/s."""
    @property
    def vz(self) -> float:
        """Velocity along z (up), m/s."""
    @property
    def inlier_share(self) -> float:
        """The share of the usable points (valid, finite) whose Doppler agrees with the estimate, 0..1."""
    @property
    def residual_rms_mps(self) -> float:
        """The RMS of doppler + (unit direction . velocity) over the agreeing points, m/s."""
    @property
    def n_inliers(self) -> int:
        """The number of points whose Doppler agrees with the estimate."""
    @property
    def n_points(self) -> int:
        """The number of usable points the estimate was made from."""
    def __repr__(self) -> str:
        """The text EgoVelocity(vx=..., vy=..., vz=..., inlier_share=..., residual_rms_mps=..., n_inliers=..., n_points=...)."""
