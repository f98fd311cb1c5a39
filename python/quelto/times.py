"""Times as the commands print them: UTC, ISO 8601, to the nanosecond."""

import datetime


def utc_text(seconds, nanoseconds):
    """2023-11-14T22:13:20.000000100Z for seconds and nanoseconds since the Unix epoch."""
    moment = datetime.datetime.fromtimestamp(seconds, datetime.timezone.utc)
    return f"{moment:%Y-%m-%dT%H:%M:%S}.{nanoseconds:09d}Z"


def frame_time_text(frame):
    return utc_text(frame.timestamp_seconds, frame.timestamp_nanoseconds)


def nanoseconds_of(frame):
    return frame.timestamp_seconds * 1_000_000_000 + frame.timestamp_nanoseconds
