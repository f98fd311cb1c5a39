"""quelto export: a recording's frames as point-cloud files, one per frame or merged into one."""

import os

import click

from quelto import formats, points
from quelto.errors import UserError
from quelto.output import complete_file
from quelto.progress import progress
from quelto.recording import FrameRange, Recording
from quelto.times import frame_time_text


@click.command(short_help="Writes frames as PLY, PCD, CSV or NPZ point clouds.")
@click.argument("recording", type=click.Path())
@click.option("-o", "--output", required=True, type=click.Path(),
              help="The file to write; without --merge each frame goes to OUTPUT with its number before the "
                   "extension (scan.pcd: scan.000000.pcd, scan.000001.pcd, ...).")
@click.option("--format", "format_name", type=click.Choice(list(formats.WRITERS)),
              help="The file format; by default the one OUTPUT's extension names.")
@click.option("--frames", "frame_range", default=":", show_default=True, metavar="A:B",
              help="The frames from position A up to, not including, B (0 is the first; either end may be left out).")
@click.option("--keep-invalid", is_flag=True, help="Also export the points that were dropped, with their drop_reason.")
@click.option("--merge", is_flag=True, help="Write all frames into OUTPUT, with a `frame` column holding the frame index.")
@click.option("--overwrite", is_flag=True, help="Replace files that exist (never RECORDING itself).")
def export(recording, output, format_name, frame_range, keep_invalid, merge, overwrite):
    """Writes the points of RECORDING to PLY (binary), PCD (binary, v0.7), CSV or NPZ files.

    Columns: x y z (m), velocity (radial, m/s, positive away), snr, intensity (calibrated reflectance,
    dB), range (m), azimuth, elevation (rad), channel, drop_reason (1 valid), t (ns since the frame
    started). Only valid points unless --keep-invalid.
    """
    if output.endswith(os.sep) or os.path.isdir(output):
        example = os.path.join(output, f"frame.{format_name or 'pcd'}")
        raise UserError(f"{output} is a directory: give a file name, for example {example}")
    format_name = formats.format_of(output, format_name)
    if not os.path.splitext(output)[1]:
        output = f"{output}.{format_name}"
    selection = FrameRange.parse(frame_range)
    source = Recording(recording, keep_invalid_points=keep_invalid)
    frames = progress(source.frames(selection), source.expected_frames(selection), "frame", "export")
    write = _write_merged if merge else _write_each
    exported, exported_points, first, last = write(frames, formats.WRITERS[format_name], output, source.path, overwrite)
    where = "" if first is None else f" to {first}" + (f" ... {last}" if last != first else "")
    click.echo(f"exported {exported} frames, {exported_points} points{where}")


def _write_each(frames, writer, output, source, overwrite):
    """Returns the frames and points exported and the first and last file written (None without frames)."""
    exported = exported_points = 0
    first = path = None
    for position, frame in frames:
        values = points.point_columns(frame, with_frame=False)
        origin = (f"frame {position} of {os.path.basename(source)}: index {frame.frame_index}, "
                  f"started {frame_time_text(frame)}")
        path = _numbered(output, position)
        with complete_file(path, overwrite, inputs=[source]) as file:
            each = writer(file, points.record_type(with_frame=False), _comments(origin, with_frame=False))
            each.add(values)
            each.finish()
        exported, exported_points = exported + 1, exported_points + frame.n_points
        first = first or path
    return exported, exported_points, first, path


def _write_merged(frames, writer, output, source, overwrite):
    exported = exported_points = 0
    with complete_file(output, overwrite, inputs=[source]) as file:
        comments = _comments(f"frames of {os.path.basename(source)}", with_frame=True)
        merged = writer(file, points.record_type(with_frame=True), comments)
        for _, frame in frames:
            merged.add(points.point_columns(frame, with_frame=True))
            exported, exported_points = exported + 1, exported_points + frame.n_points
        merged.finish()
    return exported, exported_points, output, output


def _comments(origin, with_frame):
    """Where the points come from and what each column means, for the formats that keep comments."""
    return [origin] + [f"{column.name}: {column.meaning}" for column in points.columns(with_frame)]


def _numbered(output, position):
    stem, extension = os.path.splitext(output)
    return f"{stem}.{position:06d}{extension}"
