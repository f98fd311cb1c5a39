/*
 * Covers the .qlto recording format end to end: LogWriter writing the 40-byte file header and
 * 24-byte entry headers with padded payloads; read_log_framing accepting current and legacy
 * headers and refusing malformed ones; EntryReader walking entries with filtering, skip warnings
 * and truncation handling; and the point-frame payload codec. Tests write real files in a TempDir
 * and check raw bytes with little-endian loads, so the offsets here are the format itself. The
 * entry count and content profile in the header are checked only after finalize.
 */
#include <fcntl.h>
#include <gtest/gtest.h>

#include "file_utils/filename_utils.h"
#include "logging_utils/log_capture.h"
#include "quelto_types/file_format.h"
#include "recording_utils/entry_reader.h"
#include "recording_utils/log_open.h"
#include "recording_utils/log_writer.h"
#include "stelor_interface_contract/byte_image.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace quelto::recording_utils {
namespace {

using logging_utils::Level;
using stelor_interface_contract::load_le;
using stelor_interface_contract::store_le;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

// Opens the path, truncating any earlier file, hands the descriptor to a LogFile, and builds a
// writer with the given content profile.
LogWriter new_writer(const std::string& path, ContentProfile profile = ContentProfile::Unspecified) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  return std::move(*LogWriter::create(std::move(*LogFile::adopt(fd, "wb")), profile));
}

// A total frame count of 40 with a state age of 2 gives frame index 42, which the decoder later
// recomputes. Point 1 has drop reason 44 and the others 1, and user_data runs from 0xBEE0 to
// 0xBEE2.
quelto_types::QueltoFrame three_point_frame() {
  quelto_types::FrameMeta meta;
  meta.sensor_state.set_total_frame_count(40);
  meta.host_state.set_state_age_frames(2);
  meta.host_state.set_dropped_ramps(7);
  meta.provenance = quelto_types::StateProvenance::Carried;
  meta.timestamp_seconds = 1'700'000'000;
  meta.timestamp_nanoseconds = 250;
  meta.frame_index = 42;
  std::vector<quelto_types::PointDataV1> points(3);
  for (std::size_t i = 0; i < points.size(); ++i) {
    points[i].range_m = 1.5f * (i + 1);
    points[i].drop_reason = i == 1 ? 44 : 1;
    points[i].user_data = static_cast<std::uint16_t>(0xBEE0 + i);
  }
  return quelto_types::QueltoFrame(meta, points);
}

// An 8-byte prefix holding the signature and header size 32, followed by the 32-byte header, makes
// 40 bytes. The time fields record when the file was written, so only their bounds are checked.
TEST(LogWriter, AnEmptyFinalizedFileIsFortyBytes) {
  TempDir dir;
  const auto path = dir.file("empty.qlto");
  ASSERT_TRUE(new_writer(path).finalize());
  const auto bytes = read_file(path);
  ASSERT_EQ(bytes.size(), 40u);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "QLTO");
  EXPECT_EQ(load_le<std::uint32_t>(&bytes[4]), 32u);
  EXPECT_EQ(load_le<std::uint16_t>(&bytes[8]), 1u);  // header_version
  EXPECT_EQ(bytes[10], 0u);                          // content_profile Unspecified
  EXPECT_EQ(bytes[11], 0u);                          // reserved
  EXPECT_GT(load_le<std::uint64_t>(&bytes[12]), 1'700'000'000u);
  EXPECT_LT(load_le<std::uint32_t>(&bytes[20]), 1'000'000'000u);
  EXPECT_EQ(load_le<std::uint32_t>(&bytes[24]), 0x01000152u);  // api_version 1.0.1
  EXPECT_EQ(load_le<std::uint32_t>(&bytes[28]), 24u);          // payload_header_size
  EXPECT_EQ(load_le<std::uint64_t>(&bytes[32]), 0u);           // total_entries
}

TEST(LogWriter, AThreePointFrameIsA312ByteEntry) {
  TempDir dir;
  const auto path = dir.file("frame.qlto");
  auto writer = new_writer(path);
  const auto frame = three_point_frame();
  std::vector<std::uint8_t> payload;
  quelto_types::encode_point_frame(frame, payload);
  // The payload is a 180-byte fixed header plus 3 points of 36 bytes, 288 in all; the entry adds
  // its 24-byte header for 312.
  ASSERT_EQ(payload.size(), 288u);
  EXPECT_EQ(*writer.write_entry(1'700'000'000, 250, payload_format::kPointFrame, payload), 312u);
  EXPECT_EQ(writer.bytes_written(), 40u + 312u);
  ASSERT_TRUE(std::move(writer).finalize());

  const auto bytes = read_file(path);
  ASSERT_EQ(bytes.size(), 352u);
  const std::uint8_t* entry = &bytes[40];
  // The entry header holds seconds, nanoseconds, entry index, data size, format 0x0101 and a zero
  // field, in that order.
  EXPECT_EQ(load_le<std::uint64_t>(entry), 1'700'000'000u);
  EXPECT_EQ(load_le<std::uint32_t>(entry + 8), 250u);
  EXPECT_EQ(load_le<std::uint32_t>(entry + 12), 0u);    // entry_index
  EXPECT_EQ(load_le<std::uint32_t>(entry + 16), 288u);  // data_size
  EXPECT_EQ(load_le<std::uint16_t>(entry + 20), 0x0101u);
  EXPECT_EQ(load_le<std::uint16_t>(entry + 22), 0u);
  const std::uint8_t* body = entry + 24;
  // The payload body is the sensor snapshot, two zero bytes at 154 and 155, the host state from
  // 156, and zero padding through 179. Points then follow every 36 bytes, with range at offset 0,
  // drop_reason at 32 and user_data at 34.
  EXPECT_TRUE(std::equal(frame.meta().sensor_state.bytes.begin(), frame.meta().sensor_state.bytes.end(), body));
  EXPECT_EQ(body[154], 0);
  EXPECT_EQ(body[155], 0);
  EXPECT_TRUE(std::equal(frame.meta().host_state.bytes.begin(), frame.meta().host_state.bytes.end(), body + 156));
  EXPECT_EQ(body[177] | body[178] | body[179], 0);
  EXPECT_EQ(load_le<float>(body + 180 + 36), 3.0f);                 // second point's range
  EXPECT_EQ(body[180 + 36 + 32], 44);                               // its drop_reason
  EXPECT_EQ(load_le<std::uint16_t>(body + 180 + 72 + 34), 0xBEE2);  // third point's user_data
  // Writing only point frames into an Unspecified file sets its profile to Frames, and the entry
  // count becomes 1.
  EXPECT_EQ(bytes[10], static_cast<std::uint8_t>(ContentProfile::Frames));
  EXPECT_EQ(load_le<std::uint64_t>(&bytes[32]), 1u);
}

TEST(LogWriter, PayloadsArePaddedToFourBytes) {
  TempDir dir;
  const auto path = dir.file("padded.qlto");
  auto writer = new_writer(path);
  const std::vector<std::uint8_t> five = {1, 2, 3, 4, 5};
  // Five bytes round up to eight, giving a 32-byte entry, and the stored data_size is the padded
  // 8.
  EXPECT_EQ(*writer.write_entry(0, 0, payload_format::kPeaks, five), 32u);
  ASSERT_TRUE(std::move(writer).finalize());
  const auto bytes = read_file(path);
  ASSERT_EQ(bytes.size(), 40u + 24 + 8);
  EXPECT_EQ(load_le<std::uint32_t>(&bytes[40 + 16]), 8u);
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + 64, bytes.end()),
            (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 0, 0, 0}));
}

TEST(LogWriter, OversizedEntriesAreRefusedWithoutWriting) {
  TempDir dir;
  const auto path = dir.file("big.qlto");
  auto writer = new_writer(path);
  // One byte over the cap pads up to 67108868 bytes, so the check uses the padded size. Nothing
  // reaches the file, which stays at its 40-byte header.
  const std::vector<std::uint8_t> too_big(kMaxEntryPayload + 1);
  const auto refused = writer.write_entry(0, 0, payload_format::kPeaks, too_big);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(
      refused.error().to_string(),
      "entry payload of 67108868 padded bytes exceeds the 67108864-byte .qlto entry cap — split it across entries");
  EXPECT_EQ(writer.entries_written(), 0u);
  ASSERT_TRUE(std::move(writer).finalize());
  EXPECT_EQ(read_file(path).size(), 40u);
}

TEST(LogWriter, TheProfileFollowsTheEntries) {
  // Format 0x0101 alone gives Frames, 0x0201 alone StatelessFrames, and 0x0501 alone SensorState.
  // Mixing kinds falls back to Unspecified, and no entries keep the given profile. The Peaks case
  // shows a profile given at creation surviving entries of other kinds.
  const struct {
    std::vector<std::uint16_t> formats;
    ContentProfile given;
    ContentProfile expected;
  } cases[] = {
      {{}, ContentProfile::Unspecified, ContentProfile::Unspecified},
      {{0x0101, 0x0101}, ContentProfile::Unspecified, ContentProfile::Frames},
      {{0x0201}, ContentProfile::Unspecified, ContentProfile::StatelessFrames},
      {{0x0101, 0x0201}, ContentProfile::Unspecified, ContentProfile::Unspecified},
      {{0x0501, 0x0501}, ContentProfile::Unspecified, ContentProfile::SensorState},
      {{0x0401, 0x0501}, ContentProfile::Peaks, ContentProfile::Peaks},
  };
  TempDir dir;
  for (const auto& c : cases) {
    const auto path = dir.file("profile.qlto");
    auto writer = new_writer(path, c.given);
    for (const std::uint16_t format : c.formats)
      ASSERT_TRUE(writer.write_entry(0, 0, format, std::vector<std::uint8_t>(180)));
    ASSERT_TRUE(std::move(writer).finalize());
    EXPECT_EQ(read_file(path)[10], static_cast<std::uint8_t>(c.expected)) << c.formats.size();
  }
}

// A file with `header_size` bytes of file header (zeros beyond the first 32).
std::vector<std::uint8_t> file_with_header(std::uint32_t header_size, std::uint16_t version = 1,
                                           std::uint32_t entry_header = 24) {
  // Only the first 32 header bytes carry meaning: the version at 8 and the entry-header size at
  // 28, written only when the header is that large. A smaller header is left as zeros.
  std::vector<std::uint8_t> bytes = {'Q', 'L', 'T', 'O', 0, 0, 0, 0};
  store_le(&bytes[4], header_size);
  bytes.resize(8 + header_size, 0);
  if (header_size >= 32) {
    store_le(&bytes[8], version);
    store_le(&bytes[8 + 20], entry_header);
  }
  return bytes;
}

Result<LogFraming> framing_of(const std::string& path) {
  // Opens the file and reads only its framing, passing any open error through unchanged.
  auto file = file_utils::open_recording(path);
  if (!file) return std::unexpected(file.error());
  return read_log_framing(*file, path);
}

TEST(ReadLogFraming, AcceptsCurrentAndLegacyHeadersAndNamesEveryFault) {
  TempDir dir;
  const auto path = dir.file("run.qlto");
  const auto quoted = "\"" + path + "\"";
  // Header sizes 32 and 4096 read as current framing and 28 as legacy. Sizes 27, 31 and 4097 are
  // refused, as are a three-byte file, a wrong signature, a header cut at byte 20, version 2, and
  // a 26-byte entry-header size.
  const auto current = file_with_header(32);
  const struct {
    std::vector<std::uint8_t> bytes;
    std::string error;  // empty: opens
    bool legacy;
  } cases[] = {
      {file_with_header(32), "", false},
      {file_with_header(4096), "", false},
      {file_with_header(28), "", true},
      {file_with_header(4097), quoted + " declares a 4097-byte file header — corrupt or truncated", false},
      {file_with_header(31), quoted + " declares a 31-byte file header — corrupt or truncated", false},
      {file_with_header(27), quoted + " declares a 27-byte file header — corrupt or truncated", false},
      {{'Q', 'L', 'T'}, quoted + " is not a .qlto log (short prefix): failed to fill whole buffer", false},
      {{'Q', 'L', 'T', 'X', 32, 0, 0, 0}, quoted + " is not a .qlto log (bad signature)", false},
      {std::vector<std::uint8_t>(current.begin(), current.begin() + 20),
       quoted + " is truncated inside its file header: failed to fill whole buffer", false},
      {file_with_header(32, 2), quoted + " uses log framing v2 (this build reads v1)", false},
      {file_with_header(32, 1, 26),
       quoted + " declares 26-byte entry headers but framing v1 means 24 — the file was written with a mismatched "
                "framing version",
       false},
  };
  for (const auto& c : cases) {
    write_file(path, c.bytes);
    const auto framing = framing_of(path);
    if (c.error.empty()) {
      ASSERT_TRUE(framing.has_value()) << framing.error().to_string();
      EXPECT_EQ(std::holds_alternative<LegacyFraming>(*framing), c.legacy);
    } else {
      ASSERT_FALSE(framing.has_value()) << c.error;
      EXPECT_EQ(framing.error().to_string(), c.error);
    }
  }
}

TEST(ReadLogFraming, LegacyMessagesNameTheMigration) {
  // A .qlto input gets an explicit output name ending in .migrated.qlto. A .log input, checked
  // below, gets no --output, and the message names run.qlto as the result.
  EXPECT_EQ(legacy_recording_message("rec/run.qlto"),
            "\"rec/run.qlto\" is a pre-v1.0.0 recording; this API reads only the native .qlto format. Convert it "
            "first:\n    quelto_recording_migrate --input \"rec/run.qlto\" --output \"rec/run.migrated.qlto\"\nThat "
            "writes \"rec/run.migrated.qlto\". The visualizer also offers to convert a pre-v1.0.0 file when you open "
            "it.\nConverted recordings carry no sensor or host state — the pre-v1.0.0 format stored none — so their "
            "frames report it as absent.");
  const std::string log = legacy_recording_message("run.log");
  EXPECT_NE(log.find("Convert it first:\n    quelto_recording_migrate --input \"run.log\"\nThat writes \"run.qlto\"."),
            std::string::npos)
      << log;
}

// Entries of the given formats, each with a 180-byte payload marked by its index.
std::vector<std::uint8_t> file_of(const std::vector<std::uint16_t>& formats, const std::string& path) {
  // Each entry's seconds field is its index and its payload is filled with the index byte, so a
  // walk can check the payload against entry_index while the index stays under 256.
  auto writer = new_writer(path);
  for (std::size_t i = 0; i < formats.size(); ++i) {
    writer.write_entry(i, 0, formats[i], std::vector<std::uint8_t>(180, static_cast<std::uint8_t>(i)));
  }
  EXPECT_TRUE(std::move(writer).finalize());
  return read_file(path);
}

// The indices of the frame entries a walk of `path` hands out; whether the
// walk ended inside an entry goes to `ended_mid_entry`, if given.
std::vector<std::uint32_t> walk(const std::string& path, bool* ended_mid_entry = nullptr) {
  auto file = std::move(*file_utils::open_recording(path));
  const auto length = file.length();
  EXPECT_TRUE(read_log_framing(file, path).has_value());
  // Entries start after the 40-byte file header and the walk stops at the file length. The
  // predicate admits only point frames.
  EntryReader reader(40, length);
  std::vector<std::uint32_t> indices;
  for (;;) {
    const auto entry = reader.next(
        file, [](const PayloadHeader& header) { return header.payload_format() == payload_format::kPointFrame; });
    EXPECT_TRUE(entry.has_value());
    // An error or an empty result ends the walk, and the reader records whether it stopped inside
    // an entry.
    if (!entry || !*entry) {
      if (ended_mid_entry != nullptr) *ended_mid_entry = reader.ended_mid_entry();
      return indices;
    }
    EXPECT_EQ((*entry)->payload[0], (*entry)->header.entry_index());
    indices.push_back((*entry)->header.entry_index());
  }
}

TEST(EntryReader, ATruncatedLastEntryEndsTheWalkWithOneWarning) {
  TempDir dir;
  const auto path = dir.file("cut.qlto");
  const auto whole = file_of({0x0101, 0x0101, 0x0101}, path);
  // Two whole entries of 24 plus 180 bytes end at 448. Every cut from there up to one byte short
  // of the full file keeps entries 0 and 1. A cut exactly at 448 is a clean end; any later cut
  // gives one warning and sets ended_mid_entry.
  const std::size_t last_entry = 40 + 2 * (24 + 180);
  for (std::size_t cut = last_entry; cut < whole.size(); ++cut) {
    write_file(path, std::vector<std::uint8_t>(whole.begin(), whole.begin() + cut));
    logging_utils::LogCapture capture;
    bool ended_mid_entry = false;
    EXPECT_EQ(walk(path, &ended_mid_entry), (std::vector<std::uint32_t>{0, 1})) << cut;
    EXPECT_EQ(capture.count(Level::Warn, "Recording ends mid-entry"), cut == last_entry ? 0u : 1u) << cut;
    EXPECT_EQ(ended_mid_entry, cut != last_entry) << cut;
  }
}

TEST(LogWriter, AFailedFlushCutsTheFileBackToItsLastCompleteEntry) {
  const std::vector<std::uint8_t> payload(180);
  constexpr std::uint64_t kEntry = 24 + 180;
  // The second entry waits in the write buffer when the file-size limit
  // falls inside it; the failure comes from a flush or from finalize.
  for (const bool flush_first : {true, false}) {
    TempDir dir;
    const auto path = dir.file("cut.qlto");
    // The file-size limit is set inside a child process, whose step outcomes come back to the
    // parent as integers.
    const auto outcome = test_support::run_in_child([&] {
      auto writer = new_writer(path);
      std::vector<std::int64_t> reports;
      reports.push_back(writer.write_entry(0, 0, payload_format::kPointFrame, payload) && writer.flush());
      reports.push_back(writer.write_entry(1, 0, payload_format::kPointFrame, payload).has_value());
      // A limit of 40 + 204 + 100 = 344 bytes lets the first, flushed entry through, since it ends
      // at 244. It falls inside the buffered second entry, which would end at 448.
      test_support::limit_file_size(40 + kEntry + 100);
      if (flush_first) {
        reports.push_back(writer.flush().has_value());
        reports.push_back(writer.write_entry(2, 0, payload_format::kPointFrame, payload).has_value());
        reports.push_back(static_cast<std::int64_t>(writer.entries_written()));
      }
      reports.push_back(std::move(writer).finalize().has_value());
      return reports;
    });
    ASSERT_TRUE(outcome.exited_cleanly()) << outcome.wait_status;
    // Flush fails; later entries are refused; one entry remains; finalize completes the header.
    const std::vector<std::int64_t> expected =
        flush_first ? std::vector<std::int64_t>{1, 1, 0, 0, 1, 1} : std::vector<std::int64_t>{1, 1, 0};
    EXPECT_EQ(outcome.reports, expected) << flush_first;
    const auto bytes = read_file(path);
    EXPECT_EQ(bytes.size(), 40 + kEntry) << flush_first;
    EXPECT_EQ(load_le<std::uint64_t>(&bytes[32]), 1u) << flush_first;  // total_entries
    EXPECT_EQ(walk(path), (std::vector<std::uint32_t>{0})) << flush_first;
  }
}

TEST(EntryReader, SkipsWhatItDoesNotConsumeAndWarnsOncePerFile) {
  TempDir dir;
  const auto path = dir.file("mixed.qlto");
  // Only the 0x0101 entries at indices 1 and 6 are consumed. 0x0102 is the point-frame kind at an
  // unsupported version and 0x0701 an unknown kind. The whole file gets a single skip warning,
  // naming 0x0102 as the first unsupported format met, even though 0x0102 appears twice and 0x0701
  // also occurs. Formats 0x0501 and 0x0401 are filtered out without any warning.
  file_of({0x0501, 0x0101, 0x0102, 0x0701, 0x0102, 0x0401, 0x0101}, path);
  logging_utils::LogCapture capture;
  EXPECT_EQ(walk(path), (std::vector<std::uint32_t>{1, 6}));
  EXPECT_EQ(capture.count(Level::Warn,
                          "Skipping entries with format 0x0102 (kind PointFrame, unsupported version) — written by a "
                          "newer API"),
            1u);
  EXPECT_EQ(capture.count(Level::Warn, "Skipping entries"), 1u);

  // Rewriting the file with a lone 0x0701 and walking it again shows that the warning state is per
  // file: the unknown kind is now reported.
  file_of({0x0701}, path);
  capture.clear();
  walk(path);
  EXPECT_EQ(capture.count(Level::Warn, "Skipping entries with format 0x0701 (unknown kind) — written by a newer API"),
            1u);
}

TEST(EntryReader, WarnsAboutAMisalignedSize) {
  TempDir dir;
  const auto path = dir.file("misaligned.qlto");
  auto bytes = file_of({0x0401, 0x0101}, path);
  // The peaks entry claims 182 bytes: the walk resynchronises two bytes late
  // and the frame's header is no longer where it looks.
  store_le<std::uint32_t>(&bytes[40 + 16], 182);
  write_file(path, bytes);
  logging_utils::LogCapture capture;
  walk(path);
  // The size warning is raised exactly once, for entry 0.
  EXPECT_EQ(
      capture.count(Level::Warn,
                    "Entry 0 has a data_size of 182 bytes (not a multiple of 4) — the file violates the alignment "
                    "contract and may be corrupt"),
      1u);
}

TEST(PointFrameCodec, RoundTripsAndRecomputesTheFrameIndex) {
  const auto frame = three_point_frame();
  std::vector<std::uint8_t> payload;
  quelto_types::encode_point_frame(frame, payload);
  quelto_types::QueltoFrame decoded;
  // A whole payload decodes with result false, and the frame index is rebuilt from the total frame
  // count and the state age rather than read from storage.
  EXPECT_EQ(*quelto_types::decode_point_frame_into(decoded, payload, 1'700'000'000, 250), false);
  EXPECT_EQ(decoded.frame_index(), 42u);  // 40 + state age 2
  EXPECT_EQ(decoded.timestamp_seconds(), 1'700'000'000);
  EXPECT_EQ(decoded.timestamp_nanoseconds(), 250u);
  EXPECT_EQ(decoded.meta().sensor_state, frame.meta().sensor_state);
  EXPECT_EQ(decoded.meta().host_state, frame.meta().host_state);
  EXPECT_TRUE(std::ranges::equal(decoded.points(), frame.points()));
  EXPECT_EQ(decoded.n_valid_points(), 2u);

  // 180 header bytes plus 3 more, less than one 36-byte point, decode to no points with result
  // false, while 184 bytes yield true. Anything under 180 bytes is an error naming the size.
  EXPECT_EQ(*quelto_types::decode_point_frame_into(decoded, std::span(payload).first(183), 0, 0), false);
  EXPECT_EQ(decoded.n_points(), 0u);
  EXPECT_EQ(*quelto_types::decode_point_frame_into(decoded, std::span(payload).first(184), 0, 0), true);
  const auto short_payload = quelto_types::decode_point_frame_into(decoded, std::span(payload).first(179), 0, 0);
  ASSERT_FALSE(short_payload.has_value());
  EXPECT_EQ(short_payload.error().to_string(), "PointFrame payload is 179 bytes, need at least 180");
}

}  // namespace
}  // namespace quelto::recording_utils
