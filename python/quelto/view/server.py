"""The viewer's server: one port serves the page (plain GETs) and the frames (a WebSocket at FRAMES_PATH).

Each browser first gets the source's greeting as a JSON text, then frames as binary messages, latest
first (see latest_frame); what it sends back, JSON texts, are requests to the source (play, seek, ...).
Bound to loopback, requests must name a loopback host, so that a web page from elsewhere cannot reach
the frames through a DNS name that points here; a WebSocket must also come from the page it serves.
"""

import asyncio
import http
import ipaddress
import json
import signal
import urllib.parse

import websockets

from quelto.view import page_files
from quelto.view.latest_frame import Broadcaster, Subscriber

FRAMES_PATH = "/frames"
# Requests from the page are short JSON texts; anything longer closes the connection.
_MAX_REQUEST_BYTES = 4096


class ViewServer:
    """Serves one source (a recording player or a live client) until it ends or a signal stops it."""

    def __init__(self, source, host, port):
        self._source = source
        self._host, self._port = host, port
        self._broadcaster = Broadcaster()
        self._loopback_names = None  # the Host header values accepted, when bound to loopback

    @property
    def loopback_only(self):
        return is_loopback(self._host)

    async def run(self, on_listening):
        """Serves until the source ends or SIGINT/SIGTERM; calls on_listening(url) once the port is bound."""
        loop = asyncio.get_running_loop()
        main = asyncio.current_task()
        for stop_signal in (signal.SIGINT, signal.SIGTERM):
            loop.add_signal_handler(stop_signal, main.cancel)
        try:
            async with websockets.serve(self._connection, self._host, self._port, process_request=self._http,
                                        max_size=_MAX_REQUEST_BYTES, compression=None) as server:
                port = server.sockets[0].getsockname()[1]
                host = f"[{self._host}]" if ":" in self._host else self._host
                if self.loopback_only:
                    self._loopback_names = {f"{name}:{port}" for name in (host, "localhost", "127.0.0.1", "[::1]")}
                on_listening(f"http://{host}:{port}/")
                await self._source.run(self._broadcaster.publish)
        except asyncio.CancelledError:
            pass  # stopped by a signal: a normal end
        finally:
            for stop_signal in (signal.SIGINT, signal.SIGTERM):
                loop.remove_signal_handler(stop_signal)

    def _http(self, target, headers):
        host = headers.get("Host")
        if self._loopback_names is not None and host not in self._loopback_names:
            return page_files.plain(http.HTTPStatus.FORBIDDEN, f"not served to host {host}\n")
        if urllib.parse.urlsplit(target).path != FRAMES_PATH:
            return page_files.response(target)
        origin = headers.get("Origin")
        if origin is not None and urllib.parse.urlsplit(origin).netloc != host:
            return page_files.plain(http.HTTPStatus.FORBIDDEN, f"frames are not served to pages from {origin}\n")
        return None  # go on with the WebSocket handshake

    async def _connection(self, websocket):
        sending = None
        try:
            await websocket.send(json.dumps(self._source.hello()))
            sending = asyncio.create_task(self._broadcaster.serve(Subscriber(websocket.send)))
            async for text in websocket:
                request = _request(text)
                if request is not None:
                    self._source.control(request)
        except websockets.ConnectionClosed:
            pass  # a browser that went away
        finally:
            if sending is not None:
                sending.cancel()
                await asyncio.gather(sending, return_exceptions=True)


def _request(text):
    """A browser's request as a dict, or None for anything else (binary, bad JSON, not an object)."""
    if not isinstance(text, str):
        return None
    try:
        request = json.loads(text)
    except (ValueError, RecursionError):  # RecursionError: nested too deeply for the parser
        return None
    return request if isinstance(request, dict) else None


def is_loopback(host):
    """True for an address (or the name localhost) that only this machine reaches."""
    if host == "localhost":
        return True
    try:
        return ipaddress.ip_address(host).is_loopback
    except ValueError:
        return False
