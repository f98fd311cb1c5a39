"""Output files that appear complete or not at all.

Each file is written under a temporary name in its own directory and renamed into place when complete,
so that Ctrl-C, a full disk or any other failure leaves neither a half-written file nor the temporary
one behind, and an existing file of that name stays as it was.
"""

import contextlib
import os
import tempfile

from quelto.errors import UserError


@contextlib.contextmanager
def complete_file(path):
    """Yields a binary file that becomes `path` when the block ends normally, and vanishes otherwise.

    A missing directory is created first, as for a recording.
    """
    path = os.fspath(path)
    directory, name = os.path.split(os.path.abspath(path))
    try:
        if not os.path.lexists(directory):
            os.makedirs(directory)
        handle, temporary = tempfile.mkstemp(prefix=f".{name}.", suffix=".part", dir=directory)
    except OSError as error:
        raise UserError(f"cannot write {path}: {error.strerror or error}") from None
    try:
        os.fchmod(handle, 0o666 & ~current_umask())  # a new file's usual permissions, not mkstemp's 0600
        with open(handle, "wb") as file:
            yield file
        os.replace(temporary, path)
    except BaseException as error:
        with contextlib.suppress(FileNotFoundError):
            os.unlink(temporary)
        if isinstance(error, OSError):
            raise UserError(f"cannot write {path}: {error.strerror or error}") from None
        raise


def current_umask():
    mask = os.umask(0o022)
    os.umask(mask)
    return mask
