"""NPZ: one array per column, named after it, as numpy.savez writes them.

An archive is written one member at a time, while every frame brings a part of each column: the columns
go to spool files as frames come, and each is copied into its .npy member in chunks at the end, so that
memory holds a frame and a chunk however long the recording. The spools are unnamed files beside the
output, on the disk that is to hold the archive anyway, not in a temporary folder that may be in memory.
"""

import os
import shutil
import tempfile
import zipfile

import numpy as np

# Bytes copied from a column's spool into its member at a time.
_CHUNK_BYTES = 1 << 20


class NpzWriter:
    def __init__(self, file, record_type, comments):
        del comments  # an archive of arrays has no place for them
        self._file = file
        self._types = {name: record_type[name] for name in record_type.names}
        directory = os.path.dirname(os.path.abspath(file.name))
        self._spools = {name: tempfile.TemporaryFile(dir=directory) for name in record_type.names}
        self._count = 0

    def add(self, point_columns):
        for name, spool in self._spools.items():
            spool.write(np.ascontiguousarray(point_columns[name], self._types[name]).data)
        self._count += len(point_columns["x"])

    def finish(self):
        with zipfile.ZipFile(self._file, "w", allowZip64=True) as archive:
            for name, spool in self._spools.items():
                header = {"descr": np.lib.format.dtype_to_descr(self._types[name]), "fortran_order": False,
                          "shape": (self._count,)}
                spool.seek(0)
                with archive.open(f"{name}.npy", "w", force_zip64=True) as member:
                    np.lib.format.write_array_header_1_0(member, header)
                    shutil.copyfileobj(spool, member, _CHUNK_BYTES)
                spool.close()
