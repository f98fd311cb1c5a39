"""NPZ: one array per column, named after it.

A merged file is gathered in memory and written at the end: its reader, numpy.load, holds whole
arrays in memory as well.
"""

import numpy as np


class NpzWriter:
    def __init__(self, file, record_type, comments):
        del comments  # an archive of arrays has no place for them
        self._file = file
        self._parts = {name: [np.empty(0, record_type[name])] for name in record_type.names}

    def add(self, point_columns):
        for name, parts in self._parts.items():
            parts.append(point_columns[name])

    def finish(self):
        np.savez(self._file, **{name: np.concatenate(parts) for name, parts in self._parts.items()})
