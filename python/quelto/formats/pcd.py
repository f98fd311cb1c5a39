"""Binary PCD v0.7: an unorganized cloud (HEIGHT 1) with a field per column."""

from quelto.formats.counted_header import CountedHeaderWriter


class PcdWriter(CountedHeaderWriter):
    COMMENT = "# "

    def header(self, count, comments):
        fields = [self._record_type[name] for name in self._record_type.names]
        lines = ["# .PCD v0.7 - Point Cloud Data file format"]
        lines += [f"{self.COMMENT}{comment}" for comment in comments]
        lines += [
            "VERSION 0.7",
            "FIELDS " + " ".join(self._record_type.names),
            "SIZE " + " ".join(str(field.itemsize) for field in fields),
            "TYPE " + " ".join("F" if field.kind == "f" else "U" for field in fields),
            "COUNT " + " ".join("1" for _ in fields),
            f"WIDTH {count}",
            "HEIGHT 1",
            "VIEWPOINT 0 0 0 1 0 0 0",
            f"POINTS {count}",
            "DATA binary",
        ]
        return "\n".join(lines) + "\n"
