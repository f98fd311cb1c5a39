/*
 * quelto.h: the C interface of libquelto, the host-side client library of the
 * Stelor FMCW lidar. Valid C11; every function has C linkage, reports failure
 * by its return value and never unwinds into the caller.
 *
 * Records cross the boundary by value or through caller-owned memory, with
 * natural C alignment and little-endian byte order.
 */
#ifndef QUELTO_H
#define QUELTO_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* An SDL command in physical units. ramp_length is an output only: commands
 * built from this record always use the 16.384 us ramp. */
typedef struct SdlCommandFfi {
  uint8_t req_state;
  float hfov_deg;
  float hfov_center_deg;
  float frame_rate_fps;
  float ramp_bandwidth_ghz;
  uint8_t ramp_length;
} SdlCommandFfi;

#ifdef __cplusplus
}
#endif

#endif /* QUELTO_H */
