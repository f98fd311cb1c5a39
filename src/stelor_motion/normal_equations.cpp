/*
 * Implements the solvers for the static-world Doppler model. A cofactor determinant and Cramer's
 * rule solve both the accumulated 3 x 3 least-squares system and the exact three-point system. A
 * closed-form eigenvalue gives the directions' weakest spread. NormalEquations::solve first
 * expands the stored upper triangle into three full symmetric rows.
 */
#include "stelor_motion/normal_equations.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace quelto::stelor_motion {
namespace {

// Cofactor expansion along the first row, equal to the scalar triple product of the rows: for unit
// direction rows its size is the volume they span, near zero when they are nearly coplanar.
double determinant(const std::array<Vec3, 3>& rows) {
  const auto& [a, b, c] = rows;
  return a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) + a[2] * (b[0] * c[1] - b[1] * c[0]);
}

// Cramer's rule; the caller has judged the determinant.
Vec3 cramer(const std::array<Vec3, 3>& rows, const Vec3& rhs, double det) {
  Vec3 solution{};
  for (std::size_t column = 0; column < 3; ++column) {
    std::array<Vec3, 3> replaced = rows;
    for (std::size_t row = 0; row < 3; ++row) replaced[row][column] = rhs[row];
    solution[column] = determinant(replaced) / det;
  }
  return solution;
}

// The smallest eigenvalue of a symmetric 3 x 3 matrix (upper triangle xx,
// xy, xz, yy, yz, zz), by the trigonometric solution of its characteristic
// cubic.
double smallest_eigenvalue(const std::array<double, 6>& m) {
  // Sum of the squared off-diagonal terms; when it is zero the matrix is already diagonal and its
  // smallest entry is the answer, which also keeps p away from zero below.
  const double off = m[1] * m[1] + m[2] * m[2] + m[4] * m[4];
  if (off == 0.0) return std::min({m[0], m[3], m[5]});
  const double mean = (m[0] + m[3] + m[5]) / 3.0;
  const double a = m[0] - mean, d = m[3] - mean, f = m[5] - mean;
  const double p = std::sqrt((a * a + d * d + f * f + 2.0 * off) / 6.0);
  // det((M - mean I) / p) / 2, clamped against rounding.
  const double det = a * (d * f - m[4] * m[4]) - m[1] * (m[1] * f - m[4] * m[2]) + m[2] * (m[1] * m[4] - d * m[2]);
  const double r = std::clamp(det / (2.0 * p * p * p), -1.0, 1.0);
  // The eigenvalues are mean + 2p cos(phi + 2k pi / 3) for k = 0, 1, 2; with phi in [0, pi/3], k =
  // 1 gives the smallest.
  const double phi = std::acos(r) / 3.0;
  return mean + 2.0 * p * std::cos(phi + 2.0 * std::numbers::pi / 3.0);
}

}  // namespace

double NormalEquations::direction_spread() const {
  if (count_ == 0) return 0.0;
  // Clamped at zero because rounding can push the smallest eigenvalue of this positive
  // semidefinite sum slightly negative; e.g. n directions all along +x give diag(n, 0, 0),
  // eigenvalue 0, spread 0.
  return std::sqrt(std::max(smallest_eigenvalue(matrix_) / static_cast<double>(count_), 0.0));
}

std::optional<Vec3> NormalEquations::solve() const {
  const std::array<Vec3, 3> rows = {Vec3{matrix_[0], matrix_[1], matrix_[2]}, Vec3{matrix_[1], matrix_[3], matrix_[4]},
                                    Vec3{matrix_[2], matrix_[4], matrix_[5]}};
  const double det = determinant(rows);
  // A sum of d d^T is positive semidefinite, so a zero, negative or non-finite determinant marks a
  // singular system and gives no solution.
  if (count_ == 0 || !std::isfinite(det) || det <= 0.0) return std::nullopt;
  return cramer(rows, rhs_, det);
}

std::optional<Vec3> solve_sample(const std::array<Vec3, 3>& directions, const Vec3& doppler_mps,
                                 double min_determinant) {
  const double det = determinant(directions);
  // Written as a negated >= so that a NaN determinant is refused too.
  if (!(std::fabs(det) >= min_determinant)) return std::nullopt;
  // Each row states d_i . v = -doppler_i, hence the negated right-hand side.
  return cramer(directions, {-doppler_mps[0], -doppler_mps[1], -doppler_mps[2]}, det);
}

}  // namespace quelto::stelor_motion
