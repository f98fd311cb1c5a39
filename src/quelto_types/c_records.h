#pragma once
// Conversions between the library's records and their C-interface forms in
// quelto.h. The physical-unit records share their C layout field for field
// (checked at compile time), so most conversions are byte copies.

#include <cstdint>

#include "quelto.h"
#include "quelto_types/host_state.h"
#include "quelto_types/quelto_frame.h"
#include "quelto_types/sensor_state.h"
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

}  // namespace quelto::quelto_types
