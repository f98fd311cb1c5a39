/*
 * QueltoFrame pairs a frame's meta with its points and counts the valid points once, at
 * construction, so row_count can size output for valid-only rows without a scan. The fill methods
 * walk the points through for_each_row, which numbers only the rows it writes, so valid-only
 * output is packed with no gaps. The sensor-state, host-state and payload accessors return nullopt
 * for a frame that does not carry state. with_points and with_sdl build new frames from this
 * frame's meta; synthetic checks its inputs and fails on bad ones, while stateless clamps them.
 */
#include "quelto_types/quelto_frame.h"

#include <algorithm>
#include <cassert>

#include "quelto_types/file_format.h"
#include "quelto_types/point_geometry.h"
#include "quelto_types/point_rows.h"

namespace quelto::quelto_types {
namespace {

// The largest nanosecond part that stays below one whole second.
constexpr std::int64_t kMaxNanoseconds = 999'999'999;

// The meta of a hand-built frame: the default snapshot with the given identity,
// counters reading as a heartbeat of this very frame, and the frame time as
// the DSP-header time. Precondition: the time is in range.
FrameMeta generated_meta(StateProvenance provenance, ProductId source, std::uint32_t serial_number,
                         std::int64_t seconds, std::uint32_t nanoseconds, std::uint32_t frame_index) {
  FrameMeta meta;
  meta.provenance = provenance;
  meta.timestamp_seconds = seconds;
  meta.timestamp_nanoseconds = nanoseconds;
  meta.frame_index = frame_index;
  // An unlisted identity is held as Unknown, as a heartbeat's would be.
  meta.sensor_state.set_identity(static_cast<std::uint8_t>(product_id_from_byte(static_cast<std::uint8_t>(source))),
                                 serial_number);
  // Setting both counters to frame_index makes the frame read as its own heartbeat, as the
  // function's comment requires.
  meta.sensor_state.set_total_frame_count(frame_index);
  meta.sensor_state.set_last_heartbeat_frame(frame_index);
  meta.sensor_state.set_dsp_header_time(
      stelor_interface_contract::Timestamp(static_cast<std::uint64_t>(seconds), nanoseconds));
  return meta;
}

}  // namespace

// count_valid reads points_ after the move, which relies on points_ being declared before
// n_valid_points_, since members initialize in declaration order.
QueltoFrame::QueltoFrame(FrameMeta meta, std::vector<PointDataV1> points)
    : meta_(std::move(meta)), points_(std::move(points)), n_valid_points_(count_valid(points_)) {}

std::size_t QueltoFrame::count_valid(std::span<const PointDataV1> points) {
  return static_cast<std::size_t>(std::ranges::count_if(points, &PointDataV1::is_valid));
}

double QueltoFrame::timestamp() const {
  // 10 s and 500'000'000 ns give 10.5. Near present-day epoch seconds a double resolves only about
  // half a microsecond, so the nanosecond part is not kept exactly.
  return static_cast<double>(meta_.timestamp_seconds) + static_cast<double>(meta_.timestamp_nanoseconds) * 1e-9;
}

std::string QueltoFrame::device_id() const {
  // The product byte is passed through product_id_from_byte, so the id string is built from the
  // listed identity, or Unknown for an unlisted byte.
  return device_id_string(product_id_from_byte(meta_.sensor_state.product_id_byte()),
                          meta_.sensor_state.serial_number());
}

std::optional<SensorState> QueltoFrame::sensor_state() const {
  if (!carries_state()) return std::nullopt;
  return SensorState::from_raw(meta_.sensor_state);
}

std::optional<HostState> QueltoFrame::host_state() const {
  if (!carries_state()) return std::nullopt;
  return meta_.host_state.decoded();
}

std::optional<std::vector<std::uint8_t>> QueltoFrame::state_payload() const {
  if (!carries_state()) return std::nullopt;
  std::vector<std::uint8_t> payload;
  // The payload is produced fresh from the held sensor state on each call.
  encode_sensor_state(meta_.sensor_state, payload);
  return payload;
}

std::size_t QueltoFrame::row_count(PointRows rows) const {
  // Any value other than All counts only valid points, using the count taken at construction.
  return rows == PointRows::All ? points_.size() : n_valid_points_;
}

template <class RowWriter>
void QueltoFrame::for_each_row(PointRows rows, RowWriter&& write) const {
  // row counts written rows only: with validity [true, false, true] and valid-only rows, the
  // writer receives rows 0 and 1.
  std::size_t row = 0;
  for (const PointDataV1& point : points_) {
    if (rows == PointRows::All || point.is_valid()) write(row++, point);
  }
}

void QueltoFrame::fill_points(std::span<double> out, PointRows rows, bool cartesian) const {
  // The caller must size out exactly: row_count(rows) rows of kPointColumns each; only a debug
  // assert checks it.
  assert(out.size() == row_count(rows) * kPointColumns);
  for_each_row(rows, [&](std::size_t row, const PointDataV1& point) {
    write_point_row(point, cartesian, out.subspan(row * kPointColumns, kPointColumns));
  });
}

void QueltoFrame::fill_xyz(std::span<float> out, PointRows rows) const {
  // Three floats per row: the point's Cartesian x, y, z.
  assert(out.size() == row_count(rows) * 3);
  for_each_row(rows, [&](std::size_t row, const PointDataV1& point) {
    std::ranges::copy(cartesian_of(point), out.begin() + static_cast<std::ptrdiff_t>(row * 3));
  });
}

void QueltoFrame::fill_xyzv(std::span<float> out, PointRows rows) const {
  // Four floats per row: x, y, z from cartesian_of followed by doppler_mps in the fourth slot.
  assert(out.size() == row_count(rows) * 4);
  for_each_row(rows, [&](std::size_t row, const PointDataV1& point) {
    const auto xyz = cartesian_of(point);
    std::ranges::copy(xyz, out.begin() + static_cast<std::ptrdiff_t>(row * 4));
    out[row * 4 + 3] = point.doppler_mps;
  });
}

void QueltoFrame::fill_valid_mask(std::span<bool> out) const {
  // The mask always covers every point, one entry per point in order, whatever rows the other
  // fills use.
  assert(out.size() == points_.size());
  std::ranges::transform(points_, out.begin(), &PointDataV1::is_valid);
}

QueltoFrame QueltoFrame::with_points(std::vector<PointDataV1> points) const {
  // The meta is kept and the valid count is recomputed for the new points.
  return QueltoFrame(meta_, std::move(points));
}

Result<QueltoFrame> QueltoFrame::with_sdl(const stelor_interface_contract::SdlCommand& command) const {
  // A stateless frame is refused first, then a req_state byte that does not decode to a known SDL
  // state.
  if (!carries_state()) return fail("with_sdl needs a state-carrying frame; this one records as stateless");
  if (!command.req_state()) return fail("req_state {} is not a known SDL state", command.req_state_byte());
  FrameMeta meta = meta_;
  // The command is applied to a copy of the meta, so this frame is left unchanged, and an
  // application error is passed on as it is.
  if (auto applied = meta.sensor_state.mark_command_applied(command); !applied) {
    return std::unexpected(applied.error());
  }
  return QueltoFrame(std::move(meta), points_);
}

Result<QueltoFrame> QueltoFrame::synthetic(std::vector<PointDataV1> points, ProductId source,
                                           std::int64_t timestamp_seconds, std::int64_t timestamp_nanoseconds,
                                           std::uint32_t frame_index) {
  // The identity is normalized first, so an unlisted byte becomes Unknown and is accepted; only a
  // listed real sensor is refused.
  source = product_id_from_byte(static_cast<std::uint8_t>(source));
  if (source != ProductId::Unknown && !is_simulator(source)) {
    return fail("synthetic frames cannot claim a real sensor identity ({})", display_text(source));
  }
  if (timestamp_seconds < 0) return fail("timestamp_seconds {} is before the Unix epoch", timestamp_seconds);
  // The nanosecond part must lie in 0 to 999'999'999; 1'000'000'000 fails rather than carrying
  // into the seconds.
  if (timestamp_nanoseconds < 0 || timestamp_nanoseconds > kMaxNanoseconds) {
    return fail("timestamp_nanoseconds {} outside 0..=999_999_999", timestamp_nanoseconds);
  }
  // Synthetic frames record as state-carrying, with serial number 0.
  return QueltoFrame(generated_meta(StateProvenance::Carried, source, 0, timestamp_seconds,
                                    static_cast<std::uint32_t>(timestamp_nanoseconds), frame_index),
                     std::move(points));
}

// Never fails: the identity is not checked, seconds below 0 become 0 and nanoseconds are clamped
// to 0..999'999'999, so -5 s becomes 0 and 1'500'000'000 ns becomes 999'999'999.
QueltoFrame QueltoFrame::stateless(std::vector<PointDataV1> points, ProductId source, std::uint32_t serial_number,
                                   std::int64_t timestamp_seconds, std::int64_t timestamp_nanoseconds,
                                   std::uint32_t frame_index) {
  return QueltoFrame(
      generated_meta(StateProvenance::Stateless, source, serial_number, std::max<std::int64_t>(timestamp_seconds, 0),
                     static_cast<std::uint32_t>(std::clamp<std::int64_t>(timestamp_nanoseconds, 0, kMaxNanoseconds)),
                     frame_index),
      std::move(points));
}

}  // namespace quelto::quelto_types
