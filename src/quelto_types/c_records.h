#pragma once
// Conversions between the library's records and their C-interface forms in
// quelto.h. The physical-unit records share their C layout field for field
// (checked at compile time), so most conversions are byte copies.

#include <cstddef>
#include <cstdint>

#include "quelto.h"
#include "quelto_types/comms_health.h"
#include "quelto_types/host_state.h"
#include "quelto_types/quelto_frame.h"
#include "quelto_types/sensor_state.h"
#include "quelto_types/session_state.h"
#include "quelto_types/time_sync_state.h"

namespace quelto::quelto_types {

::QueltoFrameMeta to_c_meta(const FrameMeta& meta, std::uint64_t n_points);
// A provenance byte other than 1 (carried) or 2 (stateless) reads as Unset.
FrameMeta from_c_meta(const ::QueltoFrameMeta& meta);

::SensorState to_c(const SensorState& state);
// Bytes the enumerations lack stay as they are; a non-zero flag reads as true.
SensorState from_c(const ::SensorState& state);
::HostStateFfi to_c(const HostState& host);
::TimeSyncState to_c(const TimeSyncState& sync);
::CommsHealthFfi to_c(const CommsHealth& health);
::SessionStateFfi to_c(const SessionState& session);

// The C functions' copy of a current frame's points into caller memory:
// min(capacity, point count) points; 0 for a capacity of 0 (with or without
// a frame), -1 without a frame (null) or for a null array.
std::int64_t copy_points_out(const QueltoFrame* frame, ::PointDataV1* points, std::size_t capacity);

}  // namespace quelto::quelto_types
