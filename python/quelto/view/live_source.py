"""A sensor watched live through a StelorClient: the client runs on a thread of its own and each frame it
hands over goes to the viewer with the client's view of the link (time sync, comms, session). While no frame
comes (a sensor fell silent or is starting again), that view goes alone as a JSON text {"status": {...}}
every second, so that the page tells what became of the sensor.

Once started, the client turns Ctrl-C and SIGTERM into its own stop, which ends the frames and so the
viewer; a viewer stopped otherwise stops the client.
"""

import asyncio
import itertools
import json
import threading
import time

import quelto_api

from quelto.errors import UserError
from quelto.view.frame_message import encode
from quelto.view.sensor_status import client_status, frame_status

_HEARTBEAT_WAIT_S = 10.0
_POLL_S = 0.02
# The wait for the next frame: short against a frame period, so that a frame reaches the page at once.
_FRAME_POLL_S = 0.002
# While no frame comes, how often the status goes alone: the panel counts a silence in seconds.
_STATUS_S = 1.0


class LiveSource:
    def __init__(self, config_path, command_point_cloud):
        self._config_path = str(config_path)
        try:
            self._client = quelto_api.StelorClient(quelto_api.StelorConfig.from_json(self._config_path))
        except (ValueError, RuntimeError) as error:
            raise UserError(str(error)) from None
        self._command_point_cloud = command_point_cloud
        self._stopping = threading.Event()  # set before the server stops the client, read after start()

    def hello(self):
        return {"source": "live", "name": self._config_path}

    def control(self, request):
        """Nothing to steer on the server: a live page pauses and steps on its own."""

    async def run(self, publish):
        """Publishes frames until the client stops; raises UserError when it cannot start the sensor."""
        loop = asyncio.get_running_loop()
        try:
            await asyncio.to_thread(self._receive, lambda message: loop.call_soon_threadsafe(publish, message))
        finally:
            # Ends the frames on the thread when the server stops first.
            self._stopping.set()
            self._client.stop()

    def _receive(self, publish):
        client = self._client
        try:
            client.start()
            if self._stopping.is_set() or not self._start_sensor(client):
                client.stop()
                return
        except RuntimeError as error:
            raise UserError(str(error)) from None
        stream(client, publish)

    def _start_sensor(self, client):
        """Waits for the sensor's heartbeat and commands PointCloud; False when the client stopped meanwhile.

        The library's blocking waits end on a signal only on the main thread, and not when the client is
        stopped from another one, as the server does when it stops first: hence these waits of our own.
        """
        deadline = time.monotonic() + _HEARTBEAT_WAIT_S
        while client.sensor_state().last_heartbeat_frame == 0:
            if not client.is_running():
                return False
            if time.monotonic() > deadline:
                raise UserError(f"no heartbeat from sensor within {_HEARTBEAT_WAIT_S:.0f} s")
            time.sleep(_POLL_S)
        if not self._command_point_cloud:
            return True
        status = client.send_sdl(_point_cloud_command(client.sensor_state()))
        while status == quelto_api.SdlStatus.Pending:
            if not client.is_running():
                return False
            time.sleep(_POLL_S)
            status = client.poll_sdl()
        if status not in (quelto_api.SdlStatus.Applied, quelto_api.SdlStatus.ObserverOnly):
            raise UserError(f"the sensor did not apply PointCloud: {status.name}")
        return True


def stream(client, publish):
    """Publishes a started client's frames, numbered, until it stops (and its buffered frames are taken), and
    its status alone whenever a second passed without a message. Nothing here ends on a gap in the frames: a
    sensor that is silent or starts again is the client's to bring back."""
    sequence = itertools.count()
    published = time.monotonic()
    while True:
        frame = client.try_receive_frame()
        if frame is not None:
            details = {"source": "live", "sequence": next(sequence)} | frame_status(frame)
            publish(encode(frame, details | client_status(client)))
            published = time.monotonic()
        elif not client.is_running():
            return
        else:
            if time.monotonic() - published >= _STATUS_S:
                publish(json.dumps({"status": client_status(client)}))
                published = time.monotonic()
            time.sleep(_FRAME_POLL_S)


def _point_cloud_command(state):
    """PointCloud with the scan settings the sensor runs, or the power-on defaults where it runs none."""
    try:
        command = state.to_sdl_command()
    except ValueError:
        command = quelto_api.SdlCommand()
    command.req_state = quelto_api.SdlState.PointCloud
    return command
