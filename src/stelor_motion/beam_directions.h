#pragma once
// BeamDirections: the unit vector along each point's beam, (cos el cos az,
// cos el sin az, sin el), for points taken one after another. The eight
// points of a ramp pair share one azimuth and a frame repeats the same few
// hundred elevations, so the sine and cosine of an angle met before are
// reused rather than computed again (by exact value: the results are those of
// computing them afresh). One object per thread.

#include <array>
#include <cstdint>
#include <limits>

#include "quelto_types/point_data.h"

namespace quelto::stelor_motion {

class BeamDirections {
 public:
  std::array<float, 3> of(const quelto_types::PointDataV1& point);

 private:
  struct Angle {
    // A NaN, whose sine and cosine are NaN too: right even for that angle.
    std::uint32_t bits = 0xffffffffu;
    float sin = std::numeric_limits<float>::quiet_NaN();
    float cos = std::numeric_limits<float>::quiet_NaN();
  };
  static const Angle& lookup(Angle& slot, float angle);

  Angle azimuth_;
  std::array<Angle, 256> elevations_;  // by a hash of the angle's bits
};

}  // namespace quelto::stelor_motion
