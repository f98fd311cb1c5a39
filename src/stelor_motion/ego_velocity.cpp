#include "stelor_motion/ego_velocity.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "stelor_motion/beam_directions.h"
#include "stelor_motion/normal_equations.h"

namespace quelto::stelor_motion {
namespace {

using quelto_types::PointDataV1;

// Hypotheses are scored on an evenly strided subset of this many points
// (points come in scan order, so the subset covers the whole field); only
// the best one meets every point.
constexpr std::size_t kScoringPoints = 1024;
// Probability of having drawn at least one all-inlier sample before the
// sampling stops early.
constexpr double kConfidence = 0.999;
// Three unit directions closer than this to a plane give a sample whose
// solution is mostly noise.
constexpr double kMinSampleDeterminant = 1e-3;
// Least squares over the points that agree with a velocity gives one closer
// to the truth, but only by a factor per round that approaches 1 as the
// Doppler noise approaches the inlier threshold (the window cuts the noise
// off unevenly around an estimate that is off). So the first round takes a
// window this many times wider, which removes nearly all of the sample's
// error, and the rounds at the threshold follow until the velocity settles.
constexpr float kFirstWindow = 3.0f;
constexpr int kMaxRefinements = 5;
constexpr double kSettledMps = 1e-5;

// The usable points, as columns: direction and Doppler.
struct Observations {
  std::vector<float> x, y, z, doppler;

  std::size_t size() const { return doppler.size(); }
  Vec3 direction(std::size_t i) const { return {x[i], y[i], z[i]}; }
  float residual(std::size_t i, const Vec3& v) const {
    return doppler[i] + static_cast<float>(v[0]) * x[i] + static_cast<float>(v[1]) * y[i] +
           static_cast<float>(v[2]) * z[i];
  }
};

Observations usable_points(std::span<const PointDataV1> points) {
  Observations seen;
  BeamDirections directions;
  for (auto* column : {&seen.x, &seen.y, &seen.z, &seen.doppler}) column->reserve(points.size());
  for (const PointDataV1& point : points) {
    if (!point.is_valid() || !std::isfinite(point.doppler_mps) || !std::isfinite(point.azimuth_rad) ||
        !std::isfinite(point.elevation_rad)) {
      continue;
    }
    const auto d = directions.of(point);
    seen.x.push_back(d[0]);
    seen.y.push_back(d[1]);
    seen.z.push_back(d[2]);
    seen.doppler.push_back(point.doppler_mps);
  }
  return seen;
}

// The points that agree with v: their least-squares system and residuals.
struct Agreement {
  NormalEquations equations;
  double squared_residuals = 0;
};

Agreement agreement(const Observations& seen, const Vec3& v, float threshold) {
  Agreement found;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    const float r = seen.residual(i, v);
    if (std::fabs(r) <= threshold) {
      found.equations.add(seen.direction(i), seen.doppler[i]);
      found.squared_residuals += static_cast<double>(r) * r;
    }
  }
  return found;
}

// The step between the points of the scoring subset.
std::size_t scoring_stride(const Observations& seen) { return std::max<std::size_t>(1, seen.size() / kScoringPoints); }

// The velocity of the three-point sample that most of the scoring subset
// agrees with; none when no sample was usable.
std::optional<Vec3> best_sample(const Observations& seen, const EgoVelocitySettings& settings) {
  const std::size_t stride = scoring_stride(seen);
  const std::size_t scored = (seen.size() + stride - 1) / stride;
  std::mt19937_64 random(settings.seed);
  std::uniform_int_distribution<std::size_t> pick(0, seen.size() - 1);
  std::optional<Vec3> best;
  std::size_t best_score = 0;
  double needed = settings.max_iterations;
  for (unsigned iteration = 0; iteration < settings.max_iterations && iteration < needed; ++iteration) {
    std::size_t a = pick(random), b = pick(random), c = pick(random);
    if (a == b || b == c || a == c) continue;
    const auto v = solve_sample({seen.direction(a), seen.direction(b), seen.direction(c)},
                                {seen.doppler[a], seen.doppler[b], seen.doppler[c]}, kMinSampleDeterminant);
    if (!v) continue;
    std::size_t score = 0;
    for (std::size_t i = 0; i < seen.size(); i += stride) {
      score += std::fabs(seen.residual(i, *v)) <= settings.inlier_threshold_mps ? 1 : 0;
    }
    if (score <= best_score) continue;
    best = v;
    best_score = score;
    const double share = static_cast<double>(score) / static_cast<double>(scored);
    const double all_inliers = share * share * share;
    needed = all_inliers >= 1.0 ? 0.0 : std::log(1.0 - kConfidence) / std::log1p(-all_inliers);
  }
  return best;
}

}  // namespace

std::string_view describe(NoEstimate reason) {
  switch (reason) {
    case NoEstimate::TooFewPoints: return "too few valid points";
    case NoEstimate::NarrowDirections: return "too little spread of directions";
    case NoEstimate::NoConsensus: return "no velocity agrees with enough points";
  }
  return "no estimate";
}

std::expected<EgoVelocity, NoEstimate> estimate_ego_velocity(std::span<const PointDataV1> points,
                                                             const EgoVelocitySettings& settings) {
  const std::size_t min_points = std::max<std::size_t>(settings.min_points, 3);
  const Observations seen = usable_points(points);
  if (seen.size() < min_points) return std::unexpected(NoEstimate::TooFewPoints);
  // The scoring subset spreads as the whole field does.
  NormalEquations field;
  for (std::size_t i = 0; i < seen.size(); i += scoring_stride(seen)) field.add(seen.direction(i), seen.doppler[i]);
  if (!(field.direction_spread() >= settings.min_direction_spread_rad)) {
    return std::unexpected(NoEstimate::NarrowDirections);
  }

  const std::optional<Vec3> sample = best_sample(seen, settings);
  if (!sample) return std::unexpected(NoEstimate::NoConsensus);
  // Why the points that agree with a velocity cannot confirm it: too few of
  // them, or (a consensus of one column, say) too narrow a field of their own.
  const auto refusal = [&](const Agreement& fit) -> std::optional<NoEstimate> {
    const std::size_t n_inliers = fit.equations.count();
    if (n_inliers < min_points || !(n_inliers >= settings.min_inlier_share * seen.size())) {
      return NoEstimate::NoConsensus;
    }
    if (!(fit.equations.direction_spread() >= settings.min_direction_spread_rad)) return NoEstimate::NarrowDirections;
    return std::nullopt;
  };
  Vec3 v = *sample;
  for (int round = 0; round < kMaxRefinements; ++round) {
    const float window = settings.inlier_threshold_mps * (round == 0 ? kFirstWindow : 1.0f);
    const Agreement fit = agreement(seen, v, window);
    if (const auto reason = refusal(fit)) return std::unexpected(*reason);
    const auto solved = fit.equations.solve();
    if (!solved) return std::unexpected(NoEstimate::NoConsensus);
    const double change =
        std::max({std::fabs((*solved)[0] - v[0]), std::fabs((*solved)[1] - v[1]), std::fabs((*solved)[2] - v[2])});
    v = *solved;
    if (round > 0 && change < kSettledMps) break;
  }
  const Agreement final_fit = agreement(seen, v, settings.inlier_threshold_mps);
  if (const auto reason = refusal(final_fit)) return std::unexpected(*reason);
  const std::size_t n_inliers = final_fit.equations.count();
  EgoVelocity estimate;
  estimate.velocity_mps = {static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2])};
  estimate.inlier_share = static_cast<float>(static_cast<double>(n_inliers) / static_cast<double>(seen.size()));
  estimate.residual_rms_mps =
      static_cast<float>(std::sqrt(final_fit.squared_residuals / static_cast<double>(n_inliers)));
  estimate.n_inliers = n_inliers;
  estimate.n_points = seen.size();
  return estimate;
}

}  // namespace quelto::stelor_motion
