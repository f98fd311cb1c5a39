"""Output files that appear complete or not at all, and replace an existing file only when told to.

Each file is written under a temporary name in its own directory and renamed into place when complete,
so that Ctrl-C, a full disk or any other failure leaves neither a half-written file nor the temporary
one behind, and an existing file of that name stays as it was. An existing file is replaced only with
--overwrite, never when it is one of the command's inputs (whatever path names it), and the file that
takes its place keeps its permissions. Through a symbolic link the file it points to is replaced and the
link stays, as a shell's `>` writes through it.
"""

import contextlib
import errno
import os
import stat
import tempfile

from quelto.errors import UserError


class Replacement:
    """An empty file under a temporary name (ending in `suffix`) beside the file `path` names, which commit()
    renames into its place."""

    def __init__(self, path, overwrite, inputs=(), suffix=".part"):
        self.path = os.fspath(path)
        _check_replaceable(self.path, overwrite, inputs)
        self._target = os.path.realpath(self.path)
        directory, name = os.path.split(self._target)
        try:
            if not os.path.lexists(directory):
                os.makedirs(directory)
            handle, self.temporary = tempfile.mkstemp(prefix=f".{name}.", suffix=suffix, dir=directory)
        except OSError as error:
            raise cannot_write(self.path, error) from None
        os.close(handle)

    def commit(self):
        """Gives the new file the permissions of the one it replaces (or a new file's usual ones, not
        mkstemp's 0600) and renames it into place."""
        os.chmod(self.temporary, _mode_of(self._target))
        os.replace(self.temporary, self._target)

    def discard(self):
        with contextlib.suppress(FileNotFoundError):
            os.unlink(self.temporary)


@contextlib.contextmanager
def complete_file(path, overwrite, inputs=()):
    """Yields a binary file that becomes `path` when the block ends normally, and vanishes otherwise. An
    existing `path` is replaced only with `overwrite`, never when it is one of `inputs`.

    A missing directory is created first, as for a recording.
    """
    replacement = Replacement(path, overwrite, inputs)
    try:
        with open(replacement.temporary, "wb") as file:
            yield file
        replacement.commit()
    except BaseException as error:
        replacement.discard()
        if isinstance(error, OSError):
            raise cannot_write(path, error) from None
        raise


def cannot_write(path, error):
    return UserError(f"cannot write {os.fspath(path)}: {error.strerror or error}")


def _check_replaceable(path, overwrite, inputs):
    if os.path.isdir(path):
        raise UserError(f"cannot write {path}: {os.strerror(errno.EISDIR)}")
    if not os.path.lexists(path):
        return
    for each in inputs:
        if _same_file(each, path):
            raise UserError(f'output file "{path}" is the input "{os.fspath(each)}" — refusing to overwrite it')
    if not overwrite:
        raise UserError(f'output file "{path}" already exists — refusing to overwrite it (--overwrite replaces it)')


def _same_file(first, second):
    try:
        return os.path.samefile(first, second)
    except OSError:  # one of them is missing (a dangling link) or cannot be looked at: not the same file
        return False


def _mode_of(target):
    try:
        return stat.S_IMODE(os.stat(target).st_mode)
    except FileNotFoundError:
        return 0o666 & ~current_umask()


def current_umask():
    mask = os.umask(0o022)
    os.umask(mask)
    return mask
