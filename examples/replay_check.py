"""replay_check: frames made from a replayed diagnostic capture, compared with the frames recorded live.

An observer client (it never commands the sensor) takes the stream that `stelor-sim --replay` pushes
from a capture that examples/live_frames.py --capture took, and compares every frame it gets, point
for point, with the frame of the same heartbeat in that run's recording. It prints "waiting for the
replay" once it listens, and ends when no frame has come for two seconds after the first.

A frame that lost more ramps on the way from the replay than it had lost live (a host too busy to take
the replayed stream in) is counted apart, not compared.

Exit status: 0 when every other replayed frame equals its recorded frame, 1 otherwise.

Usage: python3 examples/replay_check.py CONFIG.json RECORDING.qlto
"""

import argparse
import sys
import time

import quelto_api as q

QUIET_SECONDS = 2.0
FIRST_FRAME_TIMEOUT_SECONDS = 30.0


def heartbeat_of(frame):
    return frame.sensor_state().last_heartbeat_frame


def recorded_frames(path):
    playback = q.QueltoPlayback(keep_invalid_points=True)
    playback.open(path)
    return {heartbeat_of(frame): frame for frame in playback}


def observer_config(config_path):
    config = q.StelorConfig.from_json(config_path)
    config.set_observer_only(True)
    # As the capturing run had them: dropped points kept, the messages' own timestamps.
    config.set_diagnostic_mode(True)
    config.set_use_msg_timestamp(True)
    return config


def replayed_frames(config):
    frames = {}
    with q.StelorClient(config) as client:
        print("waiting for the replay", flush=True)
        started = time.monotonic()
        last_frame = None
        while client.is_running():
            frame = client.try_receive_frame()
            now = time.monotonic()
            if frame is not None:
                frames[heartbeat_of(frame)] = frame
                last_frame = now
            elif last_frame is None and now - started > FIRST_FRAME_TIMEOUT_SECONDS:
                break
            elif last_frame is not None and now - last_frame > QUIET_SECONDS:
                break
            else:
                time.sleep(0.005)
    return frames


def same_points(a, b):
    return a.n_points == b.n_points and a.point_records().tobytes() == b.point_records().tobytes()


def dropped_ramps(frame):
    host = frame.host_state()
    return host.dropped_ramps if host is not None else 0


def compare(replayed, recorded):
    """(equal, differing heartbeats, frames that lost ramps in the replay)."""
    equal, differing, lost = 0, [], 0
    for heartbeat, frame in sorted(replayed.items()):
        original = recorded.get(heartbeat)
        if original is not None and dropped_ramps(frame) > dropped_ramps(original):
            lost += 1
        elif original is not None and same_points(frame, original):
            equal += 1
        else:
            differing.append(heartbeat)
    return equal, differing, lost


def main():
    parser = argparse.ArgumentParser(description="Compare the frames of a replayed capture with the recorded ones.")
    parser.add_argument("config", help="client configuration (JSON); the client runs as an observer")
    parser.add_argument("recording", help="the .qlto recording of the run that took the capture")
    arguments = parser.parse_args()
    q.init_quelto_logging()
    try:
        recorded = recorded_frames(arguments.recording)
        replayed = replayed_frames(observer_config(arguments.config))
    except (ValueError, RuntimeError, OSError) as error:
        print(f"replay_check: {error}", file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        print("interrupted")
        return 130

    equal, differing, lost = compare(replayed, recorded)
    points = sum(frame.n_points for frame in replayed.values())
    lost_text = f"; {lost} lost ramps in the replay, not compared" if lost else ""
    if differing:
        print(f"replay_check: {len(differing)} of {len(replayed)} replayed frames differ from the recording "
              f"(heartbeats {differing[:10]}){lost_text}", file=sys.stderr)
        return 1
    if equal == 0:
        print(f"replay_check: no complete frame came from the replay{lost_text}", file=sys.stderr)
        return 1
    print(f"replayed {len(replayed)} frames ({points} points): {equal} equal to the frames recorded live{lost_text}",
          flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
