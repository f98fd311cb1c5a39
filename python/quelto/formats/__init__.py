"""The point-cloud file formats of quelto export, by name.

Every writer takes a seekable binary file, the record type of the points and a few comment lines;
`add` appends points given as quelto.points.point_columns (a frame's, or one frame after another for a
merged file) and `finish` completes the file.
"""

import os

from quelto.errors import UserError
from quelto.formats.csv import CsvWriter
from quelto.formats.npz import NpzWriter
from quelto.formats.pcd import PcdWriter
from quelto.formats.ply import PlyWriter

WRITERS = {"ply": PlyWriter, "pcd": PcdWriter, "csv": CsvWriter, "npz": NpzWriter}


def format_of(output, name):
    """The format named, or else the one the output's extension names."""
    if name is not None:
        return name
    extension = os.path.splitext(output)[1].lstrip(".").lower()
    if extension not in WRITERS:
        raise UserError(f"cannot tell the format from {output!r}: give --format {', '.join(WRITERS)}")
    return extension
