#pragma once
// The linear algebra of the static-world Doppler model: a static point seen
// along the unit direction d by a sensor moving at v has the Doppler
// -(d . v). NormalEquations accumulates the least-squares system of many such
// points and says how well their directions pin v down; solve_sample solves
// the exact system of three. Plain values, no shared state.

#include <array>
#include <cstddef>
#include <optional>

namespace quelto::stelor_motion {

using Vec3 = std::array<double, 3>;

class NormalEquations {
 public:
  // Inline: it runs once per point and pass, and its sums stay in registers.
  void add(const Vec3& d, double doppler_mps) {
    matrix_[0] += d[0] * d[0];
    matrix_[1] += d[0] * d[1];
    matrix_[2] += d[0] * d[2];
    matrix_[3] += d[1] * d[1];
    matrix_[4] += d[1] * d[2];
    matrix_[5] += d[2] * d[2];
    for (std::size_t axis = 0; axis < 3; ++axis) rhs_[axis] -= d[axis] * doppler_mps;
    ++count_;
  }
  std::size_t count() const { return count_; }
  // The square root of the smallest eigenvalue of the mean of d d^T: the RMS
  // spread of the directions along the axis they constrain least (radians,
  // for small spreads). Every velocity component needs spread to be seen.
  double direction_spread() const;
  // The velocity minimising the sum of (doppler + d . v)^2; none without
  // points or with a singular system.
  std::optional<Vec3> solve() const;

 private:
  // The upper triangle of sum d d^T: xx, xy, xz, yy, yz, zz.
  std::array<double, 6> matrix_{};
  Vec3 rhs_{};  // -sum d doppler
  std::size_t count_ = 0;
};

// The velocity that explains three points exactly; none when their
// directions are too close to coplanar (|det| below `min_determinant`) for
// the solution to mean anything.
std::optional<Vec3> solve_sample(const std::array<Vec3, 3>& directions, const Vec3& doppler_mps,
                                 double min_determinant);

}  // namespace quelto::stelor_motion
