"""CSV: a header row of column names, then one row per point."""

import numpy as np

from quelto.points import Packer


class CsvWriter:
    def __init__(self, file, record_type, comments):
        del comments  # CSV has no place for them that every reader skips
        self._file = file
        self._packer = Packer(record_type)
        # Nine significant digits give back every single-precision value exactly.
        self._formats = ["%.9g" if record_type[name].kind == "f" else "%d" for name in record_type.names]
        file.write((",".join(record_type.names) + "\n").encode())

    def add(self, point_columns):
        np.savetxt(self._file, self._packer.pack(point_columns), fmt=self._formats, delimiter=",")

    def finish(self):
        pass
