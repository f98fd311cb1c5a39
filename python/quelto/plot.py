"""Pictures of frames: a bird's-eye view and a side view coloured by height, and the range image
(azimuth by elevation) coloured by range and by radial velocity.

Figures are built without pyplot, so they need no display and leave no global state behind; a
notebook shows the returned Figure, `figure.savefig("frame.png")` writes it.
"""

import numpy as np
from matplotlib.figure import Figure

from quelto.times import frame_time_text

# 1600 x 1000 pixels when saved.
SIZE_INCHES = (16, 10)
DPI = 100


def frame(frame):
    """The picture of a frame's valid points, with its index, time and point counts in the title."""
    figure = Figure(figsize=SIZE_INCHES, dpi=DPI, layout="constrained")
    figure.suptitle(f"frame {frame.frame_index}  ·  {frame_time_text(frame)}  ·  {frame.device_id}  ·  "
                    f"{frame.n_points} points, {frame.n_valid_points} valid")
    top_view, side_view, by_range, by_velocity = figure.subplots(2, 2).flat
    valid = frame.valid_mask()
    x, y, z = frame.xyz()[valid].T
    records = frame.point_records()[valid]
    azimuth_deg = np.degrees(records["azimuth_rad"])
    elevation_deg = np.degrees(records["elevation_rad"])

    height = _limits(z)
    _scatter(figure, top_view, y, x, z, "viridis", height, "height z (m)")
    top_view.set(title="bird's-eye view", xlabel="y (m), left", ylabel="x (m), forward", aspect="equal",
                 adjustable="datalim")
    top_view.invert_xaxis()  # left on the left, as seen from above
    _scatter(figure, side_view, x, z, z, "viridis", height, "height z (m)")
    side_view.set(title="side view", xlabel="x (m), forward", ylabel="z (m), up", aspect="equal", adjustable="datalim")

    ranges = records["range_m"]
    _scatter(figure, by_range, azimuth_deg, elevation_deg, ranges, "plasma", _limits(ranges), "range (m)")
    by_range.set(title="range image by range")
    velocity = records["doppler_mps"]
    fastest = _limits(np.abs(velocity))[1]
    _scatter(figure, by_velocity, azimuth_deg, elevation_deg, velocity, "coolwarm", (-fastest, fastest),
             "radial velocity (m/s), positive away")
    by_velocity.set(title="range image by radial velocity")
    for image in (by_range, by_velocity):
        image.set(xlabel="azimuth (deg), left positive", ylabel="elevation (deg)")
        image.invert_xaxis()  # as the sensor looks: left on the left
    if not valid.any():
        for axes in (top_view, side_view, by_range, by_velocity):
            axes.text(0.5, 0.5, "no valid points", transform=axes.transAxes, ha="center", va="center")
    return figure


def _scatter(figure, axes, horizontal, vertical, values, colours, limits, label):
    drawn = axes.scatter(horizontal, vertical, c=values, cmap=colours, vmin=limits[0], vmax=limits[1], s=1,
                         linewidths=0, rasterized=True)
    figure.colorbar(drawn, ax=axes, label=label)


def _limits(values):
    """Colour limits that ignore the rarest 1% at either end, so that a stray return does not wash out the rest."""
    finite = values[np.isfinite(values)]
    if finite.size == 0:
        return 0.0, 1.0
    low, high = np.percentile(finite, [1, 99])
    return float(low), float(high if high > low else low + 1.0)
