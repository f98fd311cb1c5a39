"""A frame's points into NumPy against copying the same bytes.

Times QueltoFrame.points() on the library's test frame (23,040 points) -- twelve float64 columns, the
array a Python user gets -- next to numpy copying an array of the same shape and bytes, best of several
rounds each. The budget is 3x the copy.

Usage: PYTHONPATH=build/python:python /usr/bin/python3 bench/frame_to_numpy.py [ROUNDS, default 200]
"""

import sys
import time

import numpy as np

BUDGET_RATIO = 3.0


def best_seconds(function, rounds):
    best = float("inf")
    for _ in range(rounds):
        start = time.perf_counter()
        function()
        best = min(best, time.perf_counter() - start)
    return best


def main():
    import quelto_api

    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 200
    frame = quelto_api.create_test_frame()
    points = frame.points()
    conversion = best_seconds(frame.points, rounds)
    copy = best_seconds(points.copy, rounds)
    ratio = conversion / copy
    print(f"frame of {frame.n_points} points, {points.shape[1]} columns, {points.nbytes / 1e6:.2f} MB")
    print(f"QueltoFrame.points(): {conversion * 1e3:.3f} ms; copying the same bytes: {copy * 1e3:.3f} ms")
    print(f"ratio {ratio:.2f}x (budget {BUDGET_RATIO:.0f}x): {'within' if ratio <= BUDGET_RATIO else 'OVER'} budget")


if __name__ == "__main__":
    main()
