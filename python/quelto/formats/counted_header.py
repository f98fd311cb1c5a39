"""Binary formats whose header states the number of points, written in one pass.

The header goes first with a count of zero, padded by a comment to the length it has for the largest
count; the points follow as they come, and at the end the header is written again over the first one,
with the real count and a shorter padding, so that no byte of the points moves.
"""

from quelto.points import Packer

_LARGEST_COUNT = 2**64 - 1


class CountedHeaderWriter:
    """Subclasses give header(count, comments) -> text, whose comment lines start with COMMENT."""

    COMMENT = ""

    def __init__(self, file, record_type, comments):
        self._file = file
        self._record_type = record_type
        self._packer = Packer(record_type)
        self._comments = [_one_line(comment) for comment in comments]
        self._start = file.tell()
        self._length = len(self._padded_header(_LARGEST_COUNT, 0))
        self._count = 0
        file.write(self._padded_header(0, self._length))

    def add(self, point_columns):
        records = self._packer.pack(point_columns)
        self._file.write(records.data)
        self._count += len(records)

    def finish(self):
        end = self._file.tell()
        self._file.seek(self._start)
        self._file.write(self._padded_header(self._count, self._length))
        self._file.seek(end)

    def header(self, count, comments):
        raise NotImplementedError

    def _padded_header(self, count, length):
        """The header for `count` points, padded to `length` bytes (0: with the shortest padding)."""
        bare = self.header(count, self._comments + [""]).encode()
        padding = max(length - len(bare), 0)
        return self.header(count, self._comments + [" " * padding]).encode()


def _one_line(text):
    """A comment's text with its unprintable characters as escapes: a newline or carriage return (from a
    recording's file name, say) would end the comment line and break the header."""
    return "".join(character if character.isprintable() else character.encode("unicode_escape").decode("ascii")
                   for character in text)
