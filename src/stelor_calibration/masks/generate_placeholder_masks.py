#!/usr/bin/python3
"""Writes the placeholder whitening masks compiled into the library.

A real unit's masks are per-unit calibration data measured at the factory; until
they are available, each listed box gets a deterministic stand-in with the same
shape: 8 channels x 4096 one-byte weights (channel c at bytes c*4096 ..),
weights 0..253 averaging about 100, suppressed near DC and at the top of the
band, with a slow ripple and a few narrow notches where a unit would have spurs.

To ship a real unit's masks, replace its STL-30-NNN.bin (32,768 bytes) here;
the build embeds whatever these files hold. Run from anywhere:
    /usr/bin/python3 src/stelor_calibration/masks/generate_placeholder_masks.py
"""

import math
import pathlib
import random

# Serials with a file of their own; 016 and 017 share the masks of 015 and 014.
SERIALS = [0, 2, 4, 5, 6, 8, 9, 10, 11, 12, 13, 14, 15, 18, 19]
CHANNELS = 8
BINS = 4096
MAX_WEIGHT = 253


def channel_weights(rng):
    ripples = [(8 + 8 * rng.random(), 300 + 1700 * rng.random(), 2 * math.pi * rng.random()) for _ in range(3)]
    notches = [(200 + 3600 * rng.random(), 2 + 6 * rng.random()) for _ in range(4)]
    dc_edge = 24 + 32 * rng.random()
    top_edge = 48 + 32 * rng.random()
    weights = []
    for k in range(BINS):
        value = 104 + sum(a * math.sin(2 * math.pi * k / period + phase) for a, period, phase in ripples)
        for centre, width in notches:
            value *= 1 - 0.85 * math.exp(-((k - centre) / width) ** 2)
        value *= min(1.0, k / dc_edge) * min(1.0, (BINS - 1 - k) / top_edge)
        weights.append(max(0, min(MAX_WEIGHT, round(value))))
    return weights


def main():
    here = pathlib.Path(__file__).resolve().parent
    for serial in SERIALS:
        rng = random.Random(0x57E1_0000 + serial)
        mask = bytearray()
        for _ in range(CHANNELS):
            mask += bytes(channel_weights(rng))
        (here / f"STL-30-{serial:03}.bin").write_bytes(mask)


if __name__ == "__main__":
    main()
