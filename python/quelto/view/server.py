"""The viewer's server: one port serves the page (plain GETs) and the frames (a WebSocket at FRAMES_PATH).

Each browser first gets the source's greeting as a JSON text, then frames as binary messages and, from a
live source while no frame comes, the sensor's status as JSON texts, latest first (see latest_frame); what
it sends back, JSON texts, are requests to the source (play, seek, ...).

Whatever address it is bound to, a request must name this machine as its host: by an IP address, as
localhost, by one of the machine's own names or by the address the server was told to bind. A web page
elsewhere can point a DNS name of its own at this machine (DNS rebinding) and so reach the port from a
browser here, but its requests name that DNS name, and are refused. A WebSocket must also come from the
page this server serves (its Origin names the same host as the request), so that another page open in the
same browser cannot read the frames.

Every browser holds a frame while it is sent: one that takes none for stall_s (a socket nobody reads) is
dropped, and at most max_viewers are served at once.
"""

import asyncio
import http
import ipaddress
import json
import signal
import socket
import urllib.parse

import websockets

from quelto.view import page_files
from quelto.view.latest_frame import Broadcaster, Subscriber
from quelto.view.websocket_api import serve_function

FRAMES_PATH = "/frames"
# Requests from the page are short JSON texts; anything longer closes the connection.
_MAX_REQUEST_BYTES = 4096
# A browser on a slow link still takes a 23,040-point frame (about 830 kB) well within this.
STALL_S = 10.0
_TRY_AGAIN_LATER = 1013  # the WebSocket close code for a server that is too busy


class ViewServer:
    """Serves one source (a recording player or a live client) until it ends or a signal stops it;
    report(text) shows one line about the connections (a viewer refused or dropped)."""

    def __init__(self, source, host, port, max_viewers, report, stall_s=STALL_S):
        self._source = source
        self._host, self._port = host, port
        self._max_viewers, self._stall_s = max_viewers, stall_s
        self._report = report
        self._broadcaster = Broadcaster()
        self._names = machine_names(host)
        self._viewers = 0
        self.loopback_only = None  # known once bound: True when only this machine reaches the port

    async def run(self, on_listening):
        """Serves until the source ends or SIGINT/SIGTERM; calls on_listening(url) once the port is bound."""
        loop = asyncio.get_running_loop()
        main = asyncio.current_task()
        for stop_signal in (signal.SIGINT, signal.SIGTERM):
            loop.add_signal_handler(stop_signal, main.cancel)
        try:
            serve = serve_function()
            async with serve(self._connection, self._host, self._port, self._answer, max_size=_MAX_REQUEST_BYTES,
                             compression=None) as server:
                # The addresses bound, not the text given: 127.1 or localhost. are loopback as well.
                addresses = [listening.getsockname() for listening in server.sockets]
                self.loopback_only = all(is_loopback(address[0]) for address in addresses)
                host = f"[{self._host}]" if ":" in self._host else self._host
                on_listening(f"http://{host}:{addresses[0][1]}/")
                await self._source.run(self._broadcaster.publish)
        except asyncio.CancelledError:
            pass  # stopped by a signal: a normal end
        finally:
            for stop_signal in (signal.SIGINT, signal.SIGTERM):
                loop.remove_signal_handler(stop_signal)

    def _answer(self, target, headers):
        """The answer to a request over plain HTTP, or None to go on with the WebSocket handshake."""
        host = headers.get("Host")
        if not names_this_machine(host, self._names):
            return page_files.plain(http.HTTPStatus.FORBIDDEN, f"not served to host {host}\n")
        if urllib.parse.urlsplit(target).path != FRAMES_PATH:
            return page_files.response(target)
        origin = headers.get("Origin")
        if origin is not None and urllib.parse.urlsplit(origin).netloc != host:
            return page_files.plain(http.HTTPStatus.FORBIDDEN, f"frames are not served to pages from {origin}\n")
        return None

    async def _connection(self, websocket):
        peer = "{}:{}".format(*websocket.remote_address[:2])
        if self._viewers >= self._max_viewers:
            self._report(f"refused the viewer at {peer}: already serving {self._viewers} (--max-viewers)")
            await websocket.close(_TRY_AGAIN_LATER, "too many viewers")
            return
        self._viewers += 1

        async def send(message):
            try:
                await asyncio.wait_for(websocket.send(message), self._stall_s)
            except TimeoutError:
                self._report(f"dropped the viewer at {peer}: it took no frame for {self._stall_s:g} s")
                # A closing handshake, or the keepalive ping, would wait behind the frames it does not read.
                websocket.transport.abort()

        sending = None
        try:
            await send(json.dumps(self._source.hello()))
            sending = asyncio.create_task(self._broadcaster.serve(Subscriber(send)))
            async for text in websocket:
                request = _request(text)
                if request is not None:
                    self._source.control(request)
        except websockets.ConnectionClosed:
            pass  # a browser that went away, or was dropped
        finally:
            self._viewers -= 1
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


def machine_names(host):
    """The names a request may give for this machine besides IP addresses: localhost, the machine's own
    names and the host the server was told to bind, as given."""
    return {name.lower().rstrip(".") for name in ("localhost", socket.gethostname(), socket.getfqdn(), host)}


def names_this_machine(host, names):
    """True when a Host header names this machine: an IP address, which no DNS name of someone else's
    stands for, or one of `names`. Its port does not matter."""
    try:
        name = urllib.parse.urlsplit(f"//{host}").hostname if host else None
    except ValueError:  # a bracketed IPv6 address that is none
        return False
    if name is None:
        return False
    try:
        ipaddress.ip_address(name)
        return True
    except ValueError:
        return name.rstrip(".") in names


def is_loopback(address):
    """True for a bound address that only this machine reaches (an IPv4 address written as IPv6, too)."""
    address = ipaddress.ip_address(address)
    return (getattr(address, "ipv4_mapped", None) or address).is_loopback
