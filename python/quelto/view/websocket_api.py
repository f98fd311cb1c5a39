"""websockets' server through whichever of its two APIs the installed package offers: the one of
websockets 13 and later (websockets.asyncio.server) or the legacy one before it (Debian 12 has 10.4).

The viewer's checks take one form, answer(target, headers): (status, headers, body) to answer a request
over plain HTTP, or None to go on with the WebSocket handshake. Each adapter below only turns that into
what its API's process_request returns; the connections they hand to the handler offer the same send,
close, async iteration, remote_address and transport.
"""

import functools

import websockets
from websockets.datastructures import Headers
from websockets.http11 import Response


def serve_function():
    """serve(handler, host, port, answer, **options) for the installed websockets: an async context manager
    that gives the server (with its listening `sockets`)."""
    try:
        from websockets.asyncio.server import serve
    except ImportError:
        return _legacy_serve
    return functools.partial(_asyncio_serve, serve)


def _legacy_serve(handler, host, port, answer, **options):
    async def process_request(target, headers):  # a plain function is deprecated there
        return answer(target, headers)

    return websockets.serve(handler, host, port, process_request=process_request, **options)


def _asyncio_serve(serve, handler, host, port, answer, **options):
    def process_request(connection, request):
        return _response(answer(request.path, request.headers))

    return serve(handler, host, port, process_request=process_request, **options)


def _response(answer):
    """An answer as the newer API's Response, None staying None; the connection closes after it, as the
    legacy API says in the answers it sends."""
    if answer is None:
        return None
    status, headers, body = answer
    return Response(status.value, status.phrase, Headers([*headers, ("Connection", "close")]), body)
