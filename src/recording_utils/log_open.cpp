/*
 * Validates a .qlto file's opening bytes and builds the refusal text for old recordings.
 * read_log_framing reads the 8-byte prefix, checks its signature and declared header size, then
 * reads the whole header, so the file stands at the first entry whatever that size is. A header of
 * exactly the legacy size becomes LegacyFraming; any other size must fall within the current range
 * and carry this build's framing version and entry-header size.
 */
#include "recording_utils/log_open.h"

#include <fmt/format.h>
#include <fmt/std.h>

#include <filesystem>
#include <vector>

namespace quelto::recording_utils {
namespace {

// fmt's debug format wraps the path in double quotes and escapes special characters.
std::string quoted(const std::string& path) { return fmt::format("{:?}", path); }

// Reads exactly bytes.size() bytes, or says what stopped it.
Result<void> read_exact(LogFile& file, std::span<std::uint8_t> bytes) {
  const auto got = file.read(bytes);
  if (!got) return std::unexpected(got.error());
  // Unlike LogFile::read, a short read is an error here.
  if (*got < bytes.size()) return fail("failed to fill whole buffer");
  return {};
}

}  // namespace

Result<LogFraming> read_log_framing(LogFile& file, const std::string& path) {
  DataLogPrefix prefix;
  if (auto read = read_exact(file, prefix.bytes); !read) {
    return fail_with_cause(fmt::format("{} is not a .qlto log (short prefix)", quoted(path)), read.error());
  }
  if (!prefix.has_magic()) return fail("{} is not a .qlto log (bad signature)", quoted(path));
  const std::uint32_t size = prefix.file_header_size();
  if (size != kLegacyFileHeaderSize && (size < kFileHeaderSize || size > kMaxFileHeaderSize)) {
    return fail("{} declares a {}-byte file header — corrupt or truncated", quoted(path), size);
  }
  std::vector<std::uint8_t> header_bytes(size);
  if (auto read = read_exact(file, header_bytes); !read) {
    return fail_with_cause(fmt::format("{} is truncated inside its file header", quoted(path)), read.error());
  }
  if (size == kLegacyFileHeaderSize) {
    LegacyFraming legacy{prefix, {}};
    legacy.header.assign(header_bytes);
    return legacy;
  }
  CurrentFraming current{prefix, {}};
  // Only the first kFileHeaderSize bytes are decoded; any further bytes, up to kMaxFileHeaderSize,
  // were read past and are ignored.
  current.header.assign(std::span(header_bytes).first(kFileHeaderSize));
  if (current.header.header_version() != kFramingVersion) {
    return fail("{} uses log framing v{} (this build reads v{})", quoted(path), current.header.header_version(),
                kFramingVersion);
  }
  if (current.header.payload_header_size() != kPayloadHeaderSize) {
    return fail(
        "{} declares {}-byte entry headers but framing v{} means {} — the file was written with a mismatched "
        "framing version",
        quoted(path), current.header.payload_header_size(), kFramingVersion, kPayloadHeaderSize);
  }
  return current;
}

std::string legacy_recording_message(const std::string& path) {
  const std::filesystem::path input(path);
  // True when the path already ends in .qlto: "a.qlto" gives the output "a.migrated.qlto" with an
  // explicit --output, while "a.bin" gives "a.qlto" and the command names only the input.
  const bool already_qlto = std::filesystem::path(input).replace_extension("qlto") == input;
  const std::string output =
      std::filesystem::path(input).replace_extension(already_qlto ? "migrated.qlto" : "qlto").string();
  const std::string command =
      already_qlto ? fmt::format("quelto_recording_migrate --input {} --output {}", quoted(path), quoted(output))
                   : fmt::format("quelto_recording_migrate --input {}", quoted(path));
  return fmt::format(
      "{} is a pre-v1.0.0 recording; this API reads only the native .qlto format. Convert it first:\n    {}\nThat "
      "writes {}. The visualizer also offers to convert a pre-v1.0.0 file when you open it.\nConverted recordings "
      "carry no sensor or host state — the pre-v1.0.0 format stored none — so their frames report it as absent.",
      quoted(path), command, quoted(output));
}

}  // namespace quelto::recording_utils
