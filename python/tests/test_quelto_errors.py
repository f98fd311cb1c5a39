"""The quelto command's answers to user errors: one line on standard error, a non-zero exit, no traceback,
and nothing written."""

import os
import re
import struct
import subprocess
import sys

import pytest

from varied_frames import record

MISSING = "missing.qlto"
QLTO_PREFIX = b"QLTO"


def legacy_recording(path):
    """A pre-v1.0.0 file: the prefix with a 28-byte file header."""
    path.write_bytes(QLTO_PREFIX + struct.pack("<I", 28) + bytes(28))


def peaks_log(path):
    """A current file whose header declares raw peaks (content profile 4)."""
    path.write_bytes(QLTO_PREFIX + struct.pack("<IHBBQIIIQ", 32, 1, 4, 0, 0, 0, 0x01000152, 24, 0))


INPUTS = {
    "legacy.qlto": legacy_recording,
    "peaks.qlto": peaks_log,
    "junk.qlto": lambda path: path.write_bytes(b"JUNK" + bytes(40)),
    "empty.qlto": lambda path: path.write_bytes(b""),
    "a_file": lambda path: path.write_bytes(b"not a directory"),
    "folder": lambda path: path.mkdir(),
    "none.qlto": lambda path: record(path, []),
    "existing.ply": lambda path: path.write_bytes(b"an earlier export"),
    "existing.png": lambda path: path.write_bytes(b"an earlier picture"),
    "link.qlto": lambda path: path.symlink_to("run.qlto"),
}

# (command line, its one-line message, exit status); {d} is the test's directory, run.qlto a good recording.
CASES = [
    ("info {d}/missing.qlto", r'^quelto info: .*"{d}/missing.qlto".*No such file or directory.*$', 1),
    ("info {d}/junk.qlto", r'^quelto info: "{d}/junk.qlto" is not a \.qlto log \(bad signature\)$', 1),
    ("info {d}/empty.qlto", r'^quelto info: "{d}/empty.qlto" is not a \.qlto log \(short prefix\): .*$', 1),
    ("info {d}/folder", r"^quelto info: .*{d}/folder.*[Ii]s a directory.*$", 1),
    ("info {d}/legacy.qlto",
     r'^quelto info: "{d}/legacy.qlto" is a pre-v1\.0\.0 recording; .* Convert it first: '
     r'quelto_recording_migrate --input "{d}/legacy.qlto" --output "{d}/legacy.migrated.qlto"$', 1),
    ("export {d}/peaks.qlto -o {d}/out.ply",
     r'^quelto export: "{d}/peaks.qlto" is a Peaks log, not a frame recording .*$', 1),
    ("export {d}/run.qlto -o {d}/out.ply --frames 5:3",
     r"^quelto export: bad frame range '5:3': the end must come after the start$", 1),
    ("export {d}/run.qlto -o {d}/out.ply --frames 1-3",
     r"^quelto export: bad frame range '1-3': expected A:B, for example 0:100 \(either end may be left out\)$", 1),
    ("export {d}/run.qlto -o {d}/out.ply --frames -2:",
     r"^quelto export: bad frame range '-2:': frame positions start at 0$", 1),
    ("export {d}/run.qlto -o {d}/out.ply --frames 3: --merge",
     r"^quelto export: {d}/run.qlto holds 3 frames, none at position 3 or later$", 1),
    ("export {d}/run.qlto -o {d}/a_file/out.ply",
     r"^quelto export: cannot write {d}/a_file/out.000000.ply: Not a directory$", 1),
    ("export {d}/run.qlto -o {d}/a_file/deeper/out.ply --merge",
     r"^quelto export: cannot write {d}/a_file/deeper/out.ply: Not a directory$", 1),
    ("export {d}/run.qlto -o {d}/folder --format ply",
     r"^quelto export: {d}/folder is a directory: give a file name, for example {d}/folder/frame.ply$", 1),
    ("export {d}/run.qlto -o {d}/out.txt",
     r"^quelto export: cannot tell the format from '{d}/out.txt': give --format ply, pcd, csv, npz$", 1),
    ("export {d}/run.qlto -o {d}/out.ply --format las",
     r"^quelto export: Invalid value for '--format': 'las' is not one of 'ply', 'pcd', 'csv', 'npz'\.$", 2),
    ("export {d}/run.qlto", r"^quelto export: Missing option '-o' / '--output'\.$", 2),
    ("picture {d}/run.qlto --frame 3 -o {d}/p.png",
     r"^quelto picture: {d}/run.qlto holds 3 frames, none at position 3 or later$", 1),
    ("picture {d}/run.qlto --frame -1 -o {d}/p.png",
     r"^quelto picture: Invalid value for '--frame': -1 is not in the range x>=0\.$", 2),
    ("picture {d}/none.qlto -o {d}/p.png", r"^quelto picture: {d}/none.qlto holds no frames$", 1),
    ("picture {d}/run.qlto -o {d}/folder", r"^quelto picture: cannot write {d}/folder: Is a directory$", 1),
    ("export {d}/run.qlto -o {d}/existing.ply --merge",
     r'^quelto export: output file "{d}/existing.ply" already exists — refusing to overwrite it '
     r"\(--overwrite replaces it\)$", 1),
    ("picture {d}/run.qlto -o {d}/existing.png",
     r'^quelto picture: output file "{d}/existing.png" already exists — refusing to overwrite it '
     r"\(--overwrite replaces it\)$", 1),
    # The input is never replaced, by whatever path the output names it.
    ("export {d}/run.qlto -o {d}/run.qlto --merge --format csv --overwrite",
     r'^quelto export: output file "{d}/run.qlto" is the input "{d}/run.qlto" — refusing to overwrite it$', 1),
    ("export {d}/run.qlto -o {d}/folder/../run.qlto --merge --format npz --overwrite",
     r'^quelto export: output file "{d}/folder/../run.qlto" is the input "{d}/run.qlto" — refusing to overwrite it$',
     1),
    ("picture {d}/run.qlto -o {d}/link.qlto --overwrite",
     r'^quelto picture: output file "{d}/link.qlto" is the input "{d}/run.qlto" — refusing to overwrite it$', 1),
    ("picture {d}/link.qlto -o {d}/run.qlto --overwrite",
     r'^quelto picture: output file "{d}/run.qlto" is the input "{d}/link.qlto" — refusing to overwrite it$', 1),
    ("info", r"^quelto info: Missing argument 'FILES\.\.\.'\.$", 2),
    ("pictures", r"^quelto: No such command 'pictures'\.$", 2),
]


@pytest.mark.parametrize("line, message, status", CASES, ids=[case[0].replace("{d}/", "") for case in CASES])
def test_user_errors(tmp_path, recording, quelto, line, message, status):
    for name, make in INPUTS.items():
        make(tmp_path / name)
    before = sorted(os.listdir(tmp_path))
    outcome = quelto(*line.format(d=tmp_path).split())
    assert outcome.status == status
    assert re.fullmatch(message.format(d=re.escape(str(tmp_path))), outcome.err.rstrip("\n")), outcome.err
    assert outcome.err.count("\n") == 1 and outcome.out == ""
    assert sorted(os.listdir(tmp_path)) == before  # nothing written, no temporary file left


def command(*arguments):
    """The command as a user runs it: its own process, through python3 -m quelto or the build's launcher."""
    return subprocess.run([sys.executable, "-m", "quelto", *map(str, arguments)], capture_output=True, text=True)


def test_a_separate_process_prints_one_line_and_no_traceback(tmp_path):
    finished = command("info", tmp_path / MISSING)
    assert finished.returncode == 1
    assert finished.stderr.count("\n") == 1 and "Traceback" not in finished.stderr
    assert finished.stderr.startswith("quelto info: ") and MISSING in finished.stderr


@pytest.mark.skipif("QUELTO_LAUNCHER" not in os.environ, reason="the build's launcher is named by ctest")
def test_the_build_launcher_runs_the_command(recording):
    finished = subprocess.run([os.environ["QUELTO_LAUNCHER"], "info", recording], capture_output=True, text=True)
    assert (finished.returncode, finished.stderr) == (0, "")
    assert finished.stdout.splitlines()[0] == str(recording)
