"""Binary little-endian PLY: one `vertex` element with a property per column."""

from quelto.formats.counted_header import CountedHeaderWriter

# Sized type names, which PCL, Open3D and CloudCompare all read.
_TYPES = {"f4": "float32", "u1": "uint8", "u2": "uint16", "u4": "uint32"}


class PlyWriter(CountedHeaderWriter):
    COMMENT = "comment "

    def header(self, count, comments):
        lines = ["ply", "format binary_little_endian 1.0"]
        lines += [f"{self.COMMENT}{comment}" for comment in comments]
        lines.append(f"element vertex {count}")
        for name in self._record_type.names:
            kind = self._record_type[name].str.lstrip("<|")
            lines.append(f"property {_TYPES[kind]} {name}")
        lines.append("end_header")
        return "\n".join(lines) + "\n"
