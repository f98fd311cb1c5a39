"""The viewer's frame latency: how long a 23,040-point frame takes from the moment the server has it to a
WebSocket client on loopback holding the whole binary message, at 10 frames per second.

The server is quelto view's (ViewServer) with a source that publishes the library's test frame (32 x 720
points) every 100 ms, stamping each with CLOCK_MONOTONIC before it is encoded; the client, another
process standing in for the browser, reads the stamp from each message it has received whole. The budget
is 50 ms; the figures are printed with their ratio to it.

Usage: PYTHONPATH=build/python:python /usr/bin/python3 bench/viewer_latency.py [FRAMES, default 100]
"""

import asyncio
import json
import struct
import subprocess
import sys
import time

import numpy as np

BUDGET_S = 0.050
PERIOD_S = 0.100


class StampedTestFrames:
    """A viewer source: the test frame, `count` times, one every PERIOD_S, each stamped before encoding."""

    def __init__(self, count):
        import quelto_api

        self._frame = quelto_api.create_test_frame()
        self._count = count
        self.client = None  # the receiving process, started once the server listens
        self.message_bytes = None

    def hello(self):
        return {"source": "bench", "name": "test frames"}

    def control(self, request):
        pass

    async def run(self, publish):
        from quelto.view.frame_message import encode

        started = await asyncio.to_thread(self.client.stdout.readline)  # the client is connected
        assert started.strip() == "connected", started
        for sequence in range(self._count):
            message = encode(self._frame, {"sequence": sequence, "stamp": time.monotonic()})
            self.message_bytes = len(message)
            publish(message)
            await asyncio.sleep(PERIOD_S)
        await asyncio.to_thread(self.client.wait)


async def receive(url, count):
    import websockets

    latencies = []
    async with websockets.connect(url, max_size=None, compression=None) as socket:
        await socket.recv()  # the greeting
        print("connected", flush=True)
        while len(latencies) < count:
            message = await socket.recv()
            _, text_length, points = struct.unpack_from("<4sII", message)
            details = json.loads(message[12:12 + text_length])
            np.frombuffer(message, "<f4", offset=12 + text_length)  # what the page's typed arrays are
            latencies.append(time.monotonic() - details["stamp"])
    return latencies, points


def main():
    if sys.argv[1:2] == ["--client"]:
        latencies, points = asyncio.run(receive(sys.argv[2], int(sys.argv[3])))
        print(json.dumps({"latencies": latencies, "points": points}), flush=True)
        return 0

    from quelto.view.server import ViewServer

    count = int(sys.argv[1]) if len(sys.argv) > 1 else 100
    source = StampedTestFrames(count)

    def listening(url):
        source.client = subprocess.Popen([sys.executable, __file__, "--client", url.replace("http", "ws") + "frames",
                                          str(count)], stdout=subprocess.PIPE, text=True)

    asyncio.run(ViewServer(source, "127.0.0.1", 0).run(listening))
    result = json.loads(source.client.stdout.read())
    latencies = np.array(result["latencies"])
    p50, p99 = np.percentile(latencies, [50, 99])
    print(f"viewer latency: {count} frames of {result['points']} points, {source.message_bytes} bytes each, "
          f"at {1 / PERIOD_S:.0f} fps over loopback")
    print(f"  from publish to message received: p50 {p50 * 1e3:.2f} ms, p99 {p99 * 1e3:.2f} ms, "
          f"max {latencies.max() * 1e3:.2f} ms")
    print(f"  p99 against the {BUDGET_S * 1e3:.0f} ms budget: {p99 / BUDGET_S:.3f}")
    return 0 if p99 <= BUDGET_S else 1


if __name__ == "__main__":
    sys.exit(main())
