"""The page's files as the server hands them out: the page's own code from viewer/ and the two libraries
npm installed there. Only these paths are served, and nothing outside the folders they name."""

import http
import mimetypes
import pathlib
import urllib.parse

# The repository's viewer/ folder: this file is python/quelto/view/page_files.py.
PAGE_DIR = pathlib.Path(__file__).resolve().parents[3] / "viewer"
# URL prefix -> folder under PAGE_DIR; "/" alone is the page itself.
_ROUTES = (
    ("/src/", "src"),
    ("/vendor/three/build/", "node_modules/three/build"),
    ("/vendor/three/addons/", "node_modules/three/examples/jsm"),
    ("/vendor/lil-gui/", "node_modules/lil-gui/dist"),
)
_TYPES = {".js": "text/javascript", ".css": "text/css", ".html": "text/html"}


def missing_libraries():
    """The npm packages the page needs that are not installed, by name."""
    return [name for name in ("three", "lil-gui") if not (PAGE_DIR / "node_modules" / name / "package.json").is_file()]


def response(target):
    """(status, headers, body) answering a GET of the request target."""
    path = urllib.parse.unquote(urllib.parse.urlsplit(target).path)
    try:
        file = _file_of(path)
        body = file.read_bytes() if file is not None else None
    except OSError:  # a name too long for the file system, say: no file of ours has it
        body = None
    if body is None:
        return plain(http.HTTPStatus.NOT_FOUND, f"not found: {path}\n")
    kind = _TYPES.get(file.suffix) or mimetypes.guess_type(file.name)[0] or "application/octet-stream"
    headers = [("Content-Type", kind), ("Content-Length", str(len(body))), ("Cache-Control", "no-cache")]
    return http.HTTPStatus.OK, headers, body


def _file_of(path):
    if path == "/":
        return PAGE_DIR / "index.html"
    if "\0" in path:  # no file has such a name, and the path functions would raise
        return None
    for prefix, folder in _ROUTES:
        if path.startswith(prefix):
            root = (PAGE_DIR / folder).resolve()
            file = (root / path[len(prefix):]).resolve()
            return file if file.is_relative_to(root) and file.is_file() else None
    return None


def plain(status, text):
    """(status, headers, body) of a short text answer."""
    body = text.encode()
    return status, [("Content-Type", "text/plain; charset=utf-8"), ("Content-Length", str(len(body)))], body
