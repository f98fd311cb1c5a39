"""live_frames: a primary client against a sensor (the software one, for the demo).

It commands PointCloud, prints one line per frame for a while, records the frames to a .qlto file, and
stops, which logs the receiver's, the pipeline's and the frame subscription's summaries. Ctrl-C ends
the run early, just as cleanly: the running client turns it into the end of the frames.

With --capture it also takes a diagnostic capture of the raw stream for the whole run, which
`stelor-sim --replay` plays back later (examples/replay_check.py compares what comes out with the
recording).

Usage: python3 examples/live_frames.py CONFIG.json RECORDING.qlto [SECONDS] [--capture CAPTURE.qlto]
"""

import argparse
import sys
import time

import quelto_api as q


def point_cloud_command():
    command = q.SdlCommand()
    command.configure(q.SdlState.PointCloud, 10.0, 45.0, 0.0, 6.0)  # fps, hfov, hfov centre, GHz
    return command


def frame_line(frame, client):
    host = frame.host_state()
    dropped = host.dropped_ramps if host is not None else 0
    return (
        f"frame {frame.frame_index:6d}  points {frame.n_points:6d}  valid {frame.n_valid_points:6d}  "
        f"dropped ramps {dropped:3d}  time sync {client.time_sync_state().quality.name:<9}  "
        f"comms {client.comms_health().verdict.name.lower()}"
    )


def replayable(config):
    """A capture replays into the very frames recorded now only when both runs keep the dropped points
    and take the messages' own timestamps rather than the host's time of receipt."""
    config.set_diagnostic_mode(True)
    config.set_use_msg_timestamp(True)
    return config


# Frames recorded after the capture has ended: the frame that closed it may reach the client just after.
FRAMES_AFTER_CAPTURE = 2


def run(config_path, recording_path, seconds, capture_path=None):
    config = q.StelorConfig.from_json(config_path)
    client = q.StelorClient(replayable(config) if capture_path else config)
    with client:
        client.wait_for_heartbeat()
        status = client.send_sdl_blocking(point_cloud_command())
        if status != q.SdlStatus.Applied:
            print(f"live_frames: PointCloud was not applied: {status.name}", file=sys.stderr)
            return 1
        print(f"PointCloud applied; frames for {seconds:.0f} s", flush=True)

        if capture_path:
            client.start_diagnostic_capture(capture_path, overwrite=True)
        end = time.monotonic() + seconds
        frames_left = FRAMES_AFTER_CAPTURE
        with q.QueltoRecorder(recording_path, timestamp_filename=False, overwrite=True) as recorder:
            for frame in client:
                print(frame_line(frame, client), flush=True)
                recorder.record_frame(frame)
                if time.monotonic() < end:
                    continue
                if not capture_path:
                    break
                if client.is_diagnostic_capturing():
                    client.stop_diagnostic_capture()  # ends at a frame boundary, a frame or two later
                elif frames_left == 0:
                    break
                else:
                    frames_left -= 1
            if not client.is_running():
                print("interrupted")
            frames = recorder.frames_recorded
        if capture_path:
            error = client.diagnostic_capture_error()
            print(f"diagnostic capture in {capture_path}" + (f" failed: {error}" if error else ""), flush=True)
        print(f"recorded {frames} frames to {recording_path}", flush=True)
    # Leaving the block stopped the client (the receiver's and the pipeline's
    # summaries); letting it go logs the frame subscription's.
    del client
    return 0


def main():
    parser = argparse.ArgumentParser(description="Live frames from a Stelor sensor, recorded to a .qlto file.")
    parser.add_argument("config", help="client configuration (JSON)")
    parser.add_argument("recording", help="the .qlto file to write")
    parser.add_argument("seconds", nargs="?", type=float, default=10.0, help="how long to run (default 10)")
    parser.add_argument("--capture", metavar="FILE", help="also take a diagnostic capture of the raw stream")
    arguments = parser.parse_args()
    q.init_quelto_logging()
    try:
        return run(arguments.config, arguments.recording, arguments.seconds, arguments.capture)
    except (ValueError, RuntimeError, OSError) as error:
        print(f"live_frames: {error}", file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        # Ctrl-C before the frames began (waiting for the sensor).
        print("interrupted")
        return 130


if __name__ == "__main__":
    sys.exit(main())
