"""Frames handed to browsers latest-first: a browser that reads slower than frames come gets the newest
frame when it is ready for one, never a backlog. A live source also sends the sensor's status as a text
while no frame comes; texts are handed on the same way, each kind of message in a slot of its own, so that
a status never takes a frame's place nor a frame a status's. Runs on the server's event loop only."""

import asyncio


class Subscriber:
    """One browser: at most one message being sent and, of each kind (binary frames, texts), one waiting; a
    newer message replaces the waiting one of its kind. Waiting messages go out in the order they came."""

    def __init__(self, send):
        self._send = send  # coroutine function taking a message
        self._waiting = {}  # type -> message, oldest first
        self._ready = asyncio.Event()
        self.replaced = 0  # frames this browser never got because a newer one came first

    def offer(self, message):
        if self._waiting.pop(type(message), None) is not None and isinstance(message, bytes):
            self.replaced += 1
        self._waiting[type(message)] = message
        self._ready.set()

    async def send_forever(self):
        while True:
            await self._ready.wait()
            self._ready.clear()
            while self._waiting:
                message = self._waiting.pop(next(iter(self._waiting)))
                await self._send(message)


class Broadcaster:
    """Offers each published message (a frame as bytes, a status as a text) to every subscriber, and the
    latest of each kind to a subscriber that joins."""

    def __init__(self):
        self._subscribers = set()
        self._latest = {}  # type -> message, oldest first

    def publish(self, message):
        self._latest.pop(type(message), None)
        self._latest[type(message)] = message
        for subscriber in self._subscribers:
            subscriber.offer(message)

    async def serve(self, subscriber):
        """Sends messages to the subscriber until its connection fails or the task is cancelled."""
        self._subscribers.add(subscriber)
        try:
            for message in self._latest.values():
                subscriber.offer(message)
            await subscriber.send_forever()
        finally:
            self._subscribers.discard(subscriber)
