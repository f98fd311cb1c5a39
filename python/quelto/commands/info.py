"""quelto info: what each recording holds, as text or as JSON."""

import json

import click

from quelto.errors import UserError, show
from quelto.summary import group_split_files, summarize


@click.command(short_help="Describes recordings, as text or JSON.")
@click.argument("files", nargs=-1, required=True, type=click.Path())
@click.option("--json", "as_json", is_flag=True, help="Print a JSON list with one object per recording.")
def info(files, as_json):
    """Describes each recording in FILES; the numbered files of a split recording (run.000.qlto,
    run.001.qlto, ...) are described together.

    For each: the files' format, header and content profile, the number of frames, the first and last
    frame time and the duration, points per frame and the share of valid points, the sensors and scan
    settings seen, and the size.
    """
    summaries, failed = [], False
    for group in group_split_files(files):
        try:
            summaries.append(summarize(group))
        except UserError as failure:  # the other recordings are still described
            show(failure)
            failed = True
    if as_json:
        click.echo(json.dumps(summaries, indent=2))
    elif summaries:
        click.echo("\n".join(_text(summary) for summary in summaries))
    if failed:
        raise click.exceptions.Exit(1)


def _text(summary):
    lines = []
    for file in summary["files"]:
        lines.append(file["path"])
        lines.append(f"  format          .qlto framing v{file['framing_version']}, {file['content_profile']} "
                     f"profile, written by quelto_api {file['written_by_api_version']}")
        entries = f"{file['declared_entries']} entries" if file["declared_entries"] else "entries not counted (not finalized)"
        lines.append(f"  created         {file['created']}, {entries}")
        lines.append(f"  size            {_size(file['size_bytes'])}, {file['frames']} frames")
    if len(summary["files"]) > 1:
        lines.append(f"  together        {_size(summary['size_bytes'])}, {summary['frames']} frames")
    lines.append(f"  frames          {summary['frames']}" + (
        f" ({summary['frames_without_state']} without sensor state)" if summary["frames_without_state"] else ""))
    if summary["frames"]:
        lines.append(f"  first frame     {summary['first_frame_time']} (index {summary['first_frame_index']})")
        lines.append(f"  last frame      {summary['last_frame_time']} (index {summary['last_frame_index']})")
        lines.append(f"  duration        {summary['duration_s']:.3f} s")
        per_frame = summary["points_per_frame"]
        lines.append(f"  points/frame    min {per_frame['min']}, mean {per_frame['mean']:.1f}, max {per_frame['max']}")
        if summary["valid_share"] is not None:
            lines.append(f"  valid points    {summary['valid_share']:.1%}")
    for sensor in summary["sensors"]:
        details = "no sensor state" if sensor["serial_number"] is None else (
            f"serial {sensor['serial_number']}, FPGA {sensor['fpga_version']}, MCU {sensor['mcu_version']}")
        lines.append(f"  sensor          {sensor['device_id']} ({details}): {sensor['frames']} frames")
    for scan in summary["scan_settings"]:
        lines.append(f"  scan            {scan['frame_rate_fps']:g} fps, field of view {scan['hfov_deg']:g} deg "
                     f"centred at {scan['hfov_center_deg']:g} deg, {scan['ramp_bandwidth_ghz']:g} GHz ramps: "
                     f"{scan['frames']} frames")
    return "\n".join(lines)


def _size(size_bytes):
    return f"{size_bytes / 1e6:.1f} MB ({size_bytes} bytes)"
