"""quelto record: a live sensor's frames into a .qlto recording, with a one-line status while it runs."""

import contextlib
import os
import time

import click
import quelto_api

from quelto.errors import UserError, one_line, os_error_text
from quelto.live_status import LiveStatus
from quelto.output import Replacement

# How long the loop sleeps when no frame is waiting: short against the 100 ms of a frame at 10 fps, long
# enough not to spin.
_POLL_SECONDS = 0.005


@click.command(short_help="Records a live sensor's frames to a .qlto file.")
@click.option("--config", "config_path", required=True, type=click.Path(), metavar="FILE",
              help="The client configuration (JSON), as examples/loopback.json.")
@click.option("-o", "--output", required=True, type=click.Path(), metavar="OUT", help="The .qlto file to write.")
@click.option("--seconds", type=click.FloatRange(min=0, min_open=True), metavar="S",
              help="Stop after this many seconds of frames (default: at Ctrl-C or SIGTERM).")
@click.option("--frames", "frame_count", type=click.IntRange(min=1), metavar="N", help="Stop after this many frames.")
@click.option("--overwrite", is_flag=True, help="Replace OUT if it exists.")
def record(config_path, output, seconds, frame_count, overwrite):
    """Starts a client with the configuration in FILE, commands the sensor to PointCloud (10 fps, 45 deg
    field of view, 6 GHz ramps; an observer-only client commands nothing) and records its frames to
    OUT, showing frames, points/s, dropped ramps, missed frames, time-sync quality and the comms
    verdict on one line, and whether the sensor is silent or has just restarted; the recording goes on
    through both. Ctrl-C or SIGTERM ends the recording, which is complete either way.
    """
    if seconds is not None and frame_count is not None:
        raise click.UsageError("give --seconds or --frames, not both")
    try:
        client = quelto_api.StelorClient(quelto_api.StelorConfig.from_json(config_path))
    except (ValueError, RuntimeError) as error:
        raise UserError(one_line(str(error))) from None
    # The file comes first, so that a problem with it shows before the sensor is commanded.
    recorder, replacement = _open_recorder(output, overwrite, config_path)
    _set_up_logging()  # after the configuration, whose problems would otherwise show twice
    status = LiveStatus(click.get_text_stream("stderr"))
    try:
        with client:
            client.wait_for_heartbeat()
            _command_point_cloud(client)
            stopped = _record(client, recorder, replacement, status, output, seconds, frame_count)
    except BaseException as error:
        _discard_if_empty(recorder, status)
        if isinstance(error, RuntimeError):  # the client could not start, or the sensor does not answer
            raise UserError(one_line(str(error))) from None
        raise
    # Without a limit, Ctrl-C is the usual end; the client also stops when its data path fails, which the
    # library has logged.
    ending = " (the client stopped)" if stopped else ""
    click.echo(f"recorded {status.frames} frames, {status.points} points to {output}{ending}")


def _open_recorder(output, overwrite, config_path):
    """The recorder, and the Replacement it writes when it is to replace an existing file (else None).

    An existing file is not touched until the new recording holds a frame: the recorder writes a file of
    its own beside it, which takes its place then (see _record). The recorder splits into no further
    files here (no per-file limit), so the temporary name is the only one it uses.
    """
    if not (overwrite and os.path.lexists(output)):
        return _recorder(output, overwrite=False), None
    # The recorder takes only names ending in .qlto, and must be allowed to write over the empty file kept for it.
    replacement = Replacement(output, overwrite=True, inputs=[config_path], suffix=".part.qlto")
    try:
        return _recorder(replacement.temporary, overwrite=True), replacement
    except BaseException:
        replacement.discard()
        raise


def _recorder(path, overwrite):
    try:
        return quelto_api.QueltoRecorder(path, timestamp_filename=False, overwrite=overwrite)
    except FileExistsError as error:
        raise UserError(f"{os_error_text(error)} (--overwrite replaces it)") from None
    except OSError as error:
        raise UserError(os_error_text(error)) from None
    except ValueError as error:  # a path the library refuses, such as one holding a NUL byte
        raise UserError(str(error)) from None


def _discard_if_empty(recorder, status):
    """Completes the recording, and removes it when the run failed before its first frame (an existing file
    it was to replace stays as it was)."""
    recorder.finalize()
    if status.frames == 0:
        with contextlib.suppress(FileNotFoundError):
            os.unlink(recorder.current_file_path)


def _set_up_logging():
    """The library's warnings (a socket buffer it could not get, a sensor that went quiet) on standard error;
    its routine lines only when QUELTO_LOG asks for them, since they would break into the status line."""
    chosen = os.environ.get("QUELTO_LOG")
    os.environ["QUELTO_LOG"] = chosen or "warn"
    try:
        quelto_api.init_quelto_logging()
    except RuntimeError:  # the program that runs this command has set it up already
        pass
    finally:
        if chosen is None:
            del os.environ["QUELTO_LOG"]


def _command_point_cloud(client):
    command = quelto_api.SdlCommand()
    command.configure(quelto_api.SdlState.PointCloud, 10.0, 45.0, 0.0, 6.0)  # fps, hfov, hfov centre, GHz
    outcome = client.send_sdl_blocking(command)
    if outcome not in (quelto_api.SdlStatus.Applied, quelto_api.SdlStatus.ObserverOnly):
        raise UserError(f"the sensor did not apply PointCloud: {outcome.name}")


def _record(client, recorder, replacement, status, output, seconds, frame_count):
    """Records until a limit is reached or the client stops (True then); the file is complete at the end.

    A file being replaced gives way once the first frame is on the new one: record_frame has flushed it, and
    the recorder goes on writing to the renamed file.
    """
    deadline = None if seconds is None else time.monotonic() + seconds
    stopped = False
    with recorder:
        while frame_count is None or status.frames < frame_count:
            if deadline is not None and time.monotonic() >= deadline:
                break
            frame = client.try_receive_frame()  # the frames buffered when the client stops still come
            if frame is None:
                if not client.is_running():  # a termination signal, or the data path failed
                    stopped = True
                    break
                status.show(client)
                time.sleep(_POLL_SECONDS)
                continue
            try:
                outcome = recorder.record_frame(frame)
                if replacement is not None and status.frames == 0:
                    replacement.commit()
            except OSError as error:
                raise UserError(f"cannot write {output}: {os_error_text(error)}") from None
            status.count(frame)
            status.show(client)
            if outcome == quelto_api.RecordStatus.STOP:
                break
        status.close(client)
    return stopped
