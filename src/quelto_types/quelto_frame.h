#pragma once
// QueltoFrame: one scan: its points, frame-start time, frame index, the
// sensor-state snapshot of its heartbeat, the host context stamped at
// publication, and whether that state is real (state provenance).
//
// A frame is immutable once shared (std::shared_ptr<const QueltoFrame>);
// every edit returns a new frame. The views fill caller-provided contiguous
// buffers so that bindings can hand out arrays without a second copy; they
// list points in array order and may run concurrently on a shared frame.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "logging_utils/error.h"
#include "quelto_types/host_state.h"
#include "quelto_types/point_data.h"
#include "quelto_types/product_id.h"
#include "quelto_types/sensor_state.h"
#include "quelto_types/sensor_state_raw.h"
#include "stelor_interface_contract/sdl_command.h"

namespace quelto::quelto_types {

enum class StateProvenance : std::uint8_t {
  Unset = 0,      // a default frame that declares nothing
  Carried = 1,    // real sensor and host state
  Stateless = 2,  // points that arrived without a heartbeat
};

// Everything about a frame but its points.
struct FrameMeta {
  SensorStateRawV1 sensor_state;
  HostStateRawV1 host_state;
  StateProvenance provenance = StateProvenance::Unset;
  std::int64_t timestamp_seconds = 0;
  std::uint32_t timestamp_nanoseconds = 0;  // 0..999,999,999
  std::uint32_t frame_index = 0;
};

// Which points a view lists.
enum class PointRows { All, ValidOnly };

class QueltoFrame {
 public:
  // The default frame: no points, zero time and index, the default snapshot.
  QueltoFrame() = default;
  QueltoFrame(FrameMeta meta, std::vector<PointDataV1> points);

  const FrameMeta& meta() const { return meta_; }
  std::span<const PointDataV1> points() const { return points_; }
  std::size_t n_points() const { return points_.size(); }
  std::size_t n_valid_points() const { return n_valid_points_; }
  std::int64_t timestamp_seconds() const { return meta_.timestamp_seconds; }
  std::uint32_t timestamp_nanoseconds() const { return meta_.timestamp_nanoseconds; }
  std::uint32_t frame_index() const { return meta_.frame_index; }
  // Fractional seconds; quantised to a few hundred ns at present-day epochs.
  double timestamp() const;
  // From the snapshot's identity, e.g. "STL-30-005".
  std::string device_id() const;
  bool carries_state() const { return meta_.provenance == StateProvenance::Carried; }
  // None unless the frame carries state.
  std::optional<SensorState> sensor_state() const;
  std::optional<HostState> host_state() const;
  // The 156-byte sensor-state payload a log entry would hold.
  std::optional<std::vector<std::uint8_t>> state_payload() const;

  // Rows a view of `rows` lists.
  std::size_t row_count(PointRows rows) const;
  // Preconditions: out.size() == row_count(rows) x 12, x 3, x 4 and n_points().
  void fill_points(std::span<double> out, PointRows rows, bool cartesian) const;
  void fill_xyz(std::span<float> out, PointRows rows) const;
  void fill_xyzv(std::span<float> out, PointRows rows) const;
  void fill_valid_mask(std::span<bool> out) const;

  // Rewrites this frame in place: `edit` may change the meta and the points
  // (whose storage is reused); the valid count follows, or is what `edit`
  // returns when it counted them itself. For a reader that decodes record
  // after record into one frame; never on a shared frame.
  template <class Edit>
  void edit_in_place(Edit&& edit) {
    if constexpr (std::is_void_v<decltype(edit(meta_, points_))>) {
      edit(meta_, points_);
      n_valid_points_ = count_valid(points_);
    } else {
      n_valid_points_ = edit(meta_, points_);
    }
  }

  // A copy with other points and everything else unchanged.
  QueltoFrame with_points(std::vector<PointDataV1> points) const;
  // A copy whose SDL state reads as if the sensor had applied `command`.
  // Needs a state-carrying frame and a requestable state.
  Result<QueltoFrame> with_sdl(const stelor_interface_contract::SdlCommand& command) const;

  // A state-carrying frame for generated data: `source` must be Unknown (an
  // unlisted byte counts as Unknown) or a simulator, and the time must be a
  // valid time since the epoch.
  static Result<QueltoFrame> synthetic(std::vector<PointDataV1> points, ProductId source,
                                       std::int64_t timestamp_seconds, std::int64_t timestamp_nanoseconds,
                                       std::uint32_t frame_index);
  // Points without sensor state; any identity (an unlisted one held as
  // Unknown), and the time clamped into range.
  static QueltoFrame stateless(std::vector<PointDataV1> points, ProductId source, std::uint32_t serial_number,
                               std::int64_t timestamp_seconds, std::int64_t timestamp_nanoseconds,
                               std::uint32_t frame_index);

 private:
  template <class RowWriter>
  void for_each_row(PointRows rows, RowWriter&& write) const;
  static std::size_t count_valid(std::span<const PointDataV1> points);

  FrameMeta meta_;
  std::vector<PointDataV1> points_;
  std::size_t n_valid_points_ = 0;
};

}  // namespace quelto::quelto_types
