"""Frames handed to browsers latest-first: a browser that reads slower than frames come gets the newest
frame when it is ready for one, never a backlog. Runs on the server's event loop only."""

import asyncio


class Subscriber:
    """One browser: at most one frame being sent and one waiting; a newer frame replaces the waiting one."""

    def __init__(self, send):
        self._send = send  # coroutine function taking a message
        self._waiting = None
        self._ready = asyncio.Event()
        self.replaced = 0  # frames this browser never got because a newer one came first

    def offer(self, message):
        if self._waiting is not None:
            self.replaced += 1
        self._waiting = message
        self._ready.set()

    async def send_forever(self):
        while True:
            await self._ready.wait()
            self._ready.clear()
            message, self._waiting = self._waiting, None
            await self._send(message)


class Broadcaster:
    """Offers each published frame to every subscriber, and the last one to a subscriber that joins."""

    def __init__(self):
        self._subscribers = set()
        self.latest = None

    def publish(self, message):
        self.latest = message
        for subscriber in self._subscribers:
            subscriber.offer(message)

    async def serve(self, subscriber):
        """Sends frames to the subscriber until its connection fails or the task is cancelled."""
        self._subscribers.add(subscriber)
        try:
            if self.latest is not None:
                subscriber.offer(self.latest)
            await subscriber.send_forever()
        finally:
            self._subscribers.discard(subscriber)
