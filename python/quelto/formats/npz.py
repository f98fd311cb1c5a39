"""NPZ: one array per column, named after it, as numpy.savez writes them.

The columns are gathered in memory and each is written as one .npy member at the end, straight from
the frames' parts: a merged file's reader, numpy.load, holds whole arrays in memory as well.
"""

import zipfile

import numpy as np


class NpzWriter:
    def __init__(self, file, record_type, comments):
        del comments  # an archive of arrays has no place for them
        self._file = file
        self._parts = {name: [] for name in record_type.names}
        self._types = {name: record_type[name] for name in record_type.names}

    def add(self, point_columns):
        for name, parts in self._parts.items():
            parts.append(np.ascontiguousarray(point_columns[name]))  # not a view that keeps the frame alive

    def finish(self):
        with zipfile.ZipFile(self._file, "w", allowZip64=True) as archive:
            for name, parts in self._parts.items():
                header = {"descr": np.lib.format.dtype_to_descr(self._types[name]), "fortran_order": False,
                          "shape": (sum(len(part) for part in parts),)}
                with archive.open(f"{name}.npy", "w", force_zip64=True) as member:
                    np.lib.format.write_array_header_1_0(member, header)
                    for part in parts:
                        member.write(part.data)
