"""Recordings for the quelto command's tests: frames whose every stored field varies."""

import numpy as np

import quelto_api as q

FIRST_SECOND = 1_700_000_000


def varied_frame(rng, index, count, stateless=False):
    """A frame whose every stored field varies from point to point; about a quarter of its points dropped."""
    matrix = np.column_stack([
        rng.uniform(0.5, 80.0, count),  # range_m
        rng.uniform(-1.0, 1.0, count),  # azimuth_rad
        rng.uniform(-0.26, 0.26, count),  # elevation_rad
        rng.normal(0.0, 5.0, count),  # doppler_mps
        rng.uniform(0.0, 100.0, count),  # snr
        rng.normal(-20.0, 10.0, count),  # calibrated_reflectance
        rng.integers(0, 2**32, count),  # timestamp_nanosecs, the whole u32 range
        rng.integers(0, 2000, count),  # azimuth_idx
        rng.integers(0, 255, count),  # elevation_idx
        rng.choice([1, 1, 1, 42, 51], count),  # drop_reason
        np.full(count, 11),  # combine_method
        np.zeros(count),  # user_data
    ]).astype(np.float64)
    matrix[0, 5] = -np.inf  # the reflectance of a return without signal
    seconds, nanoseconds = FIRST_SECOND + index // 10, (index % 10) * 100_000_000
    if stateless:
        return q.QueltoFrame.stateless(matrix, q.ProductId.Stelor30, 5, seconds, nanoseconds, 500 + index)
    command = q.SdlCommand()
    command.configure(q.SdlState.PointCloud, 10.0, 45.0, 0.0, 6.0)
    return q.QueltoFrame.synthetic(matrix, q.ProductId.SoftwareSimulator, seconds, nanoseconds,
                                   500 + index).with_sdl(command)


def record(path, frames, **options):
    with q.QueltoRecorder(str(path), timestamp_filename=False, **options) as recorder:
        for frame in frames:
            recorder.record_frame(frame)
    return path
