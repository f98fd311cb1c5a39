"""Shared fixtures: a guard against hangs, free loopback ports, the software sensor (the stelor-sim program)
on loopback, recordings of varied frames, the quelto command run in-process, and its viewer as a process."""

import collections
import ctypes
import faulthandler
import json
import os
import random
import re
import select
import signal
import socket
import subprocess
import time

import numpy as np
import pytest

import quelto_api as q
from varied_frames import record, varied_frame

LISTENING = re.compile(rb"listening on (127\.0\.0\.1:\d+)")
_PR_SET_PDEATHSIG = 1


def end_with_this_process():
    """For a child's preexec_fn: the child gets SIGTERM when this process ends, also when the hang guard ends
    the run without the fixtures' clean-up, so that no software sensor outlives the tests."""
    ctypes.CDLL(None, use_errno=True).prctl(_PR_SET_PDEATHSIG, signal.SIGTERM)


def pytest_configure(config):
    config.addinivalue_line("markers", "browser: drives the viewer's page in headless Chromium (ctest viewer_browser)")


@pytest.fixture
def hang_guard():
    """Ends the whole run with a traceback if a test blocks for a minute."""
    faulthandler.dump_traceback_later(60, exit=True)
    yield
    faulthandler.cancel_dump_traceback_later()


def free_udp_port():
    """A UDP port on 127.0.0.1 that nobody listens on, below the kernel's ephemeral range: a port taken from
    that range could be handed straight on to a socket bound to port 0 meanwhile (a software sensor's)."""
    while True:
        port = random.randint(20000, 32767)
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as probe:
            try:
                probe.bind(("127.0.0.1", port))
            except OSError:
                continue
        return port


def loopback_config(data_port, control_address="127.0.0.1:9", **setters):
    """A client configuration with every address on loopback, then the given setters (name=value)."""
    config = q.StelorConfig()
    config.set_bind_addr(f"127.0.0.1:{data_port}")
    config.set_interface_addr("127.0.0.1")
    config.set_fpga_target_addr(control_address)
    for name, value in setters.items():
        getattr(config, f"set_{name}")(value)
    return config


def frames_from_a_restart(frames, index_before=-1):
    """The frames (of a client, or recorded) from the first whose index is lower than the one before it, or
    than `index_before` (the last index seen before the restart, for frames that may all come after it): a
    sensor that started again counts its frames from the start."""
    previous = index_before
    frames = iter(frames)
    for frame in frames:
        if frame.frame_index < previous:
            yield frame
            yield from frames
            return
        previous = frame.frame_index


def write_loopback_config(path, data_port, control_address="127.0.0.1:9", channel_capacity=None, **sections):
    """Writes a client configuration file with every address on loopback (and the given top-level
    sections); returns its path."""
    receiver = {"multicast": {"bind_addr": f"127.0.0.1:{data_port}", "interface_addr": "127.0.0.1"}}
    if channel_capacity is not None:
        receiver["channel_capacity"] = channel_capacity
    path.write_text(json.dumps({"receiver": receiver, "sdl": {"target_addr": control_address}, **sections}))
    return path


@pytest.fixture
def software_sensor(tmp_path):
    """Starts stelor-sim on an ephemeral loopback control port with the given options; returns its control
    address. software_sensor.power_cycle() cycles the power of the sensors started (each off for its
    --power-off-seconds). Every sensor started is stopped at the end of the test."""
    processes = []

    def start(*options):
        log_path = tmp_path / f"stelor-sim-{len(processes)}.log"
        environment = dict(os.environ, QUELTO_LOG="info")
        with open(log_path, "wb") as log:
            process = subprocess.Popen(
                [os.environ["STELOR_SIM"], "--control", "127.0.0.1:0", *options],
                stdout=subprocess.DEVNULL, stderr=log, env=environment, preexec_fn=end_with_this_process,
            )
        processes.append(process)
        deadline = time.monotonic() + 10
        while not (found := LISTENING.search(log_path.read_bytes())):
            if process.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError(f"stelor-sim did not start: {log_path.read_text(errors='replace')}")
            time.sleep(0.01)
        return found.group(1).decode()

    def power_cycle():
        for process in processes:
            process.send_signal(signal.SIGUSR1)

    start.power_cycle = power_cycle
    yield start
    for process in processes:
        process.terminate()
        process.wait(timeout=10)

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


@pytest.fixture
def view_server():
    """Starts `quelto view ARGS... --port 0` (the build-tree launcher) and returns the URL it prints. Each
    viewer is stopped with stop_signal (SIGINT: Ctrl-C), which must end it cleanly: at the end of the test,
    or earlier by view_server.stop(url), which returns what the viewer wrote on standard error."""
    running = {}

    def start(*arguments, stop_signal=signal.SIGINT):
        process = subprocess.Popen([os.environ["QUELTO_LAUNCHER"], "view", *map(str, arguments), "--port", "0"],
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                   preexec_fn=end_with_this_process)
        ready, _, _ = select.select([process.stdout], [], [], 30)
        line = process.stdout.readline() if ready else ""
        found = re.search(r" at (http://\S+:\d+/) \(Ctrl-C to stop\)$", line.rstrip("\n"))
        if found is None:
            process.kill()
            raise RuntimeError(f"quelto view did not start: {line!r} {process.communicate()[1]}")
        running[found.group(1)] = process, stop_signal
        return found.group(1)

    def stop(url):
        process, stop_signal = running.pop(url)
        process.send_signal(stop_signal)
        out, err = process.communicate(timeout=20)
        assert (process.returncode, out) == (0, "quelto view: stopped\n"), err
        assert "Traceback" not in err, err
        return err

    start.stop = stop
    yield start
    for url in list(running):
        stop(url)
