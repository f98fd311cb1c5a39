"""Shared fixtures of the quelto command's tests: recordings of varied frames, and the command run in-process."""

import collections

import numpy as np
import pytest

from varied_frames import record, varied_frame

Outcome = collections.namedtuple("Outcome", "status out err")


@pytest.fixture
def frames():
    rng = np.random.default_rng(16)
    return [varied_frame(rng, index, count) for index, count in enumerate([300, 250, 400])]


@pytest.fixture
def make_recording(tmp_path):
    """Records frames into tmp_path/NAME (options as QueltoRecorder's) and returns its path."""
    return lambda name, frames, **options: record(tmp_path / name, frames, **options)


@pytest.fixture
def recording(make_recording, frames):
    return make_recording("run.qlto", frames)


@pytest.fixture
def quelto(capsys):
    """Runs `quelto ARGS...` in this process; returns its exit status and what it printed."""
    from quelto.cli import run

    def quelto_command(*arguments):
        capsys.readouterr()
        status = run([str(argument) for argument in arguments])
        out, err = capsys.readouterr()
        return Outcome(status, out, err)

    return quelto_command
