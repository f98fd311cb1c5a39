"""Pictures of frames: a bird's-eye view and a side view coloured by height, and the range image
(azimuth by elevation) coloured by range and by radial velocity. When the frame tells the sensor's own
velocity, the last view shows the radial velocity left after taking it out, and moving points are ringed
in it and in the bird's-eye view.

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
    """The picture of a frame's valid points, with its index, time and point counts in the title (and the
    sensor's velocity and the number of moving points, when the frame tells them)."""
    figure = Figure(figsize=SIZE_INCHES, dpi=DPI, layout="constrained")
    title = (f"frame {frame.frame_index}  ·  {frame_time_text(frame)}  ·  {frame.device_id}  ·  "
             f"{frame.n_points} points, {frame.n_valid_points} valid")
    ego = frame.ego_velocity()
    motion = frame.motion() if ego is not None else None
    if ego is not None:
        title += (f"  ·  sensor velocity ({ego.vx:.2f}, {ego.vy:.2f}, {ego.vz:.2f}) m/s, "
                  f"{int(motion[1].sum())} points moving")
    figure.suptitle(title)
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
    if motion is None:
        velocity = records["doppler_mps"]
        velocity_label, velocity_title = "radial velocity (m/s), positive away", "range image by radial velocity"
    else:
        velocity = motion[0][valid]
        velocity_label = "compensated radial velocity (m/s), positive away"
        velocity_title = "range image by compensated radial velocity, moving points ringed"
    fastest = _limits(np.abs(velocity))[1]
    _scatter(figure, by_velocity, azimuth_deg, elevation_deg, velocity, "coolwarm", (-fastest, fastest),
             velocity_label)
    by_velocity.set(title=velocity_title)
    if motion is not None:
        moving = motion[1][valid]
        _ring(by_velocity, azimuth_deg[moving], elevation_deg[moving])
        _ring(top_view, y[moving], x[moving])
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


def _ring(axes, horizontal, vertical):
    """Rings around moving points, drawn over the coloured ones."""
    axes.scatter(horizontal, vertical, s=9, facecolors="none", edgecolors="black", linewidths=0.2,
                 rasterized=True, label="moving")


def _limits(values):
    """Colour limits that ignore the rarest 1% at either end, so that a stray return does not wash out the rest."""
    finite = values[np.isfinite(values)]
    if finite.size == 0:
        return 0.0, 1.0
    low, high = np.percentile(finite, [1, 99])
    return float(low), float(high if high > low else low + 1.0)
