/*
 * Tests for the recorder's configuration and its recording behaviour. The configuration tests
 * check three things: the combined error text from validate, the to_string form and the unit
 * helpers. The recorder tests create a QueltoRecorder from a config, feed it generated frames,
 * finalize it and count what playback reads back. Tests that need a file-size limit or a kill run
 * the recorder in a child through run_in_child, which hands back the child's int64 reports. The
 * file is then checked both by read_independently and by playback.
 */
#include <gtest/gtest.h>

#include <functional>

#include "frame_utils/test_frame.h"
#include "logging_utils/log_capture.h"
#include "quelto_playback_base/quelto_playback_base.h"
#include "quelto_recorder/quelto_recorder.h"
#include "stelor_interface_contract/byte_image.h"
#include "support/child_process.h"
#include "support/recording.h"
#include "support/temp_dir.h"

namespace quelto::quelto_recorder {
namespace {

using logging_utils::Level;
using stelor_interface_contract::load_le;
using test_support::FileBytes;
using test_support::read_independently;
using test_support::run_in_child;
using test_support::single_file_config;
using test_support::TempDir;

// A configuration for `path`, with `edit` applied.
RecorderConfig config_of(std::string path, const std::function<void(RecorderConfig&)>& edit = {}) {
  RecorderConfig config;
  config.output_path = std::move(path);
  // An empty edit is skipped, so config_of(path) gives the defaults with only output_path set.
  if (edit) edit(config);
  return config;
}

// The timestamp follows the index, so a frame's timestamp_seconds tells which frame it was, as the
// write-error test relies on when it compares entry_seconds.
quelto_types::QueltoFrame test_frame(std::uint32_t index, std::uint64_t elevations = 4, std::uint64_t azimuths = 10) {
  frame_utils::TestFrameParams params;
  params.frame_index = index;
  params.timestamp_seconds = 1'700'000'000 + index;
  params.elevations = elevations;
  params.azimuths = azimuths;
  return *frame_utils::generate_test_frame(params);
}

std::uint64_t frames_in(const std::string& path) {
  quelto_playback_base::QueltoPlaybackBase playback(true);
  EXPECT_TRUE(playback.open_file(path).has_value()) << path;
  // Counting stops at the first failed next_frame of any kind, so a read error ends the count just
  // as the end of the file does.
  std::uint64_t frames = 0;
  while (playback.next_frame()) ++frames;
  return frames;
}

TEST(RecorderConfig, CollectsEveryProblem) {
  // Turns a config into its validation message, or an empty string when it passes, so each
  // expectation checks the whole text.
  const auto failures = [](RecorderConfig config) {
    const auto checked = config.validate();
    return checked ? std::string() : checked.error().to_string();
  };
  EXPECT_EQ(failures(config_of("run.qlto")), "");
  EXPECT_EQ(failures(config_of("run.bin")),
            "RecorderConfig validation failed:\n - '.bin' output is no longer supported — record to a '.qlto' file "
            "(convert old '.bin' recordings with quelto_recording_migrate)");
  EXPECT_EQ(failures(config_of("run.txt")),
            "RecorderConfig validation failed:\n - Invalid file extension '.txt'. Only '.qlto' is supported");
  // An empty path fails twice, as empty and as lacking the extension: validate reports every
  // broken rule, not just the first.
  EXPECT_EQ(failures(config_of("")),
            "RecorderConfig validation failed:\n - Output path cannot be empty\n - Output path must have a .qlto file "
            "extension");
  EXPECT_EQ(failures(config_of("run.qlto",
                               [](RecorderConfig& c) {
                                 c.frames_per_file = 10;
                                 c.max_total_frames = 5;
                               })),
            "RecorderConfig validation failed:\n - frames_per_file (10) cannot be greater than max_total_frames (5)");
  // Every problem at once comes out in a fixed order: extension, zero counts, then sizes below 1
  // MiB. 1048575 is one byte short of 1048576.
  EXPECT_EQ(
      failures(config_of("run",
                         [](RecorderConfig& c) {
                           c.frames_per_file = 0;
                           c.duration_per_file = 0;
                           c.size_per_file = 1000;
                           c.max_total_frames = 0;
                           c.max_total_duration = 0;
                           c.max_total_size = 1048575;
                         })),
      "RecorderConfig validation failed:\n - Output path must have a .qlto file extension\n - frames_per_file must "
      "be greater than 0\n - duration_per_file must be greater than 0\n - max_total_frames must be greater than "
      "0\n - max_total_duration must be greater than 0\n - size_per_file must not be less than 1 MB\n - "
      "max_total_size must not be less than 1 MB");
  // Each per-file limit above its total is reported separately, with both values in the message.
  EXPECT_EQ(failures(config_of("run.qlto",
                               [](RecorderConfig& c) {
                                 c.duration_per_file = 3600;
                                 c.size_per_file = 4 * 1048576;
                                 c.max_total_duration = 60;
                                 c.max_total_size = 2 * 1048576;
                               })),
            "RecorderConfig validation failed:\n - duration_per_file (3600) cannot be greater than max_total_duration "
            "(60)\n - size_per_file (4194304) cannot be greater than max_total_size (2097152)");
}

TEST(RecorderConfig, TextForm) {
  const RecorderConfig config = config_of("rec/run.qlto", [](RecorderConfig& c) {
    c.timestamp_filename = true;
    c.frames_per_file = 100;
    c.duration_per_file = 3725;
    c.max_total_duration = 59;
    c.max_total_size = 1536;
  });
  // 3725 s is 1 h 2 min 5 s, and 1536 bytes is 1.5 KB; limits left at their defaults read as
  // unlimited.
  EXPECT_EQ(config.to_string(),
            "RecorderConfig {\n  Output: rec/run.qlto (with timestamp)\n  Per-file limits:\n    Frames: 100\n    "
            "Duration: 1h 2m 5s\n    Size: unlimited\n  Total limits:\n    Frames: unlimited\n    Duration: 59s\n    "
            "Size: 1.5 KB\n  Overwrite existing: false\n}");
  const RecorderConfig plain = config_of("run.qlto", [](RecorderConfig& c) {
    c.timestamp_filename = false;
    c.overwrite = true;
  });
  // Without a timestamp the Output line keeps a trailing space before its newline.
  EXPECT_NE(plain.to_string().find("  Output: run.qlto \n"), std::string::npos);
  EXPECT_NE(plain.to_string().find("Overwrite existing: true"), std::string::npos);
}

TEST(RecorderConfig, UnitTexts) {
  // Hours and minutes appear only once reached, but a zero minute is kept between hours and
  // seconds, as 86401 s gives 24h 0m 1s.
  EXPECT_EQ(duration_text(0), "0s");
  EXPECT_EQ(duration_text(60), "1m 0s");
  EXPECT_EQ(duration_text(3599), "59m 59s");
  EXPECT_EQ(duration_text(86401), "24h 0m 1s");
  // Below 1024 a size prints as whole bytes, and above it with one decimal; TB is the largest
  // unit, so 3 << 50 bytes reads 3072.0 TB.
  EXPECT_EQ(size_text(1023), "1023 B");
  EXPECT_EQ(size_text(1024), "1.0 KB");
  EXPECT_EQ(size_text(5 * 1048576), "5.0 MB");
  EXPECT_EQ(size_text(std::uint64_t{3} << 50), "3072.0 TB");
  EXPECT_EQ(mib_to_bytes(2), 2097152u);
  // mib_to_bytes shifts by 20; 2^44 - 1 MiB still fits in 64 bits, while 2^44 MiB would overflow
  // and saturates to UINT64_MAX.
  EXPECT_EQ(mib_to_bytes((std::uint64_t{1} << 44) - 1), ((std::uint64_t{1} << 44) - 1) << 20);
  EXPECT_EQ(mib_to_bytes(std::uint64_t{1} << 44), UINT64_MAX);
}

TEST(QueltoRecorder, ATotalFrameLimitStopsAfterTheLastFrameItAdmits) {
  TempDir dir;
  logging_utils::LogCapture capture;
  auto recorder = std::move(*QueltoRecorder::create(config_of(dir.file("run.qlto"), [](RecorderConfig& c) {
    c.timestamp_filename = false;
    c.max_total_frames = 3;
  })));
  // With no per-file limit and no timestamp, the file keeps the configured name without a number.
  EXPECT_EQ(recorder->current_file_path(), dir.file("run.qlto"));
  EXPECT_EQ(*recorder->record_frame(test_frame(1)), RecordStatus::Ok);
  EXPECT_EQ(*recorder->record_frame(test_frame(2)), RecordStatus::Ok);
  // The frame that reaches the total limit is still recorded yet returns Stop; later frames return
  // Stop and are dropped, so three are counted and played.
  EXPECT_EQ(*recorder->record_frame(test_frame(3)), RecordStatus::Stop);
  EXPECT_EQ(*recorder->record_frame(test_frame(4)), RecordStatus::Stop);
  EXPECT_EQ(recorder->frames_recorded(), 3u);
  ASSERT_TRUE(recorder->finalize());
  EXPECT_EQ(frames_in(dir.file("run.qlto")), 3u);
  // The limit is logged once for each Stop, for frames 3 and 4, and the summary only once.
  EXPECT_EQ(capture.count(Level::Info, "Total limit reached: frame limit reached"), 2u);
  EXPECT_EQ(capture.count(Level::Info, "Recording complete: 3 total frames in 1 file"), 1u);
}

TEST(QueltoRecorder, APerFileFrameLimitSplitsIntoNumberedFiles) {
  TempDir dir;
  auto recorder = std::move(*QueltoRecorder::create(config_of(dir.file("run.qlto"), [](RecorderConfig& c) {
    c.timestamp_filename = false;
    c.frames_per_file = 2;
  })));
  // A per-file frame limit numbers files from .000 before any split, and split_count counts opened
  // files, starting at 1.
  EXPECT_EQ(recorder->current_file_path(), dir.file("run.000.qlto"));
  EXPECT_EQ(*recorder->record_frame(test_frame(1)), RecordStatus::Ok);
  EXPECT_EQ(*recorder->record_frame(test_frame(2)), RecordStatus::Ok);
  EXPECT_EQ(recorder->split_count(), 1u);
  // Split comes from the frame that opens the next file and is recorded into it, so run.000 holds
  // frames 1 and 2 and run.001 holds frame 3.
  EXPECT_EQ(*recorder->record_frame(test_frame(3)), RecordStatus::Split);
  EXPECT_EQ(recorder->split_count(), 2u);
  EXPECT_EQ(recorder->current_file_path(), dir.file("run.001.qlto"));
  ASSERT_TRUE(recorder->finalize());
  EXPECT_EQ(frames_in(dir.file("run.000.qlto")), 2u);
  EXPECT_EQ(frames_in(dir.file("run.001.qlto")), 1u);
}

TEST(QueltoRecorder, AFileEndsWithTheFrameThatReachesItsSizeLimit) {
  TempDir dir;
  // About 0.82 MiB a frame against a 1 MiB limit: two frames per file.
  auto recorder = std::move(*QueltoRecorder::create(config_of(dir.file("big.qlto"), [](RecorderConfig& c) {
    c.timestamp_filename = false;
    c.size_per_file = 1048576;
  })));
  // The second frame passes 1 MiB and closes its file, and the third opens big.001 with Split. The
  // fifth does the same for big.002, giving 2, 2 and 1 frames.
  const auto frame = test_frame(0, 32, 720);
  const std::vector<RecordStatus> expected = {RecordStatus::Ok, RecordStatus::Ok, RecordStatus::Split, RecordStatus::Ok,
                                              RecordStatus::Split};
  for (const RecordStatus status : expected) EXPECT_EQ(*recorder->record_frame(frame), status);
  ASSERT_TRUE(recorder->finalize());
  EXPECT_EQ(frames_in(dir.file("big.000.qlto")), 2u);
  EXPECT_EQ(frames_in(dir.file("big.001.qlto")), 2u);
  EXPECT_EQ(frames_in(dir.file("big.002.qlto")), 1u);
}

TEST(QueltoRecorder, AnExistingFileIsKeptUnlessOverwriteIsAllowed) {
  TempDir dir;
  const RecorderConfig config =
      config_of(dir.file("run.qlto"), [](RecorderConfig& c) { c.timestamp_filename = false; });
  auto first = std::move(*QueltoRecorder::create(config));
  ASSERT_TRUE(first->record_frame(test_frame(1)));
  ASSERT_TRUE(first->finalize());
  // A second create on an existing path fails, and the first recording still plays its one frame.
  const auto refused = QueltoRecorder::create(config);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().to_string(),
            "output file \"" + dir.file("run.qlto") + "\" already exists — refusing to overwrite it");
  EXPECT_EQ(frames_in(dir.file("run.qlto")), 1u);
  RecorderConfig overwriting = config;
  overwriting.overwrite = true;
  auto second = std::move(*QueltoRecorder::create(overwriting));
  // With overwrite the old file is replaced even though nothing is recorded; the finalized file
  // opens with no frames.
  ASSERT_TRUE(second->finalize());
  EXPECT_EQ(frames_in(dir.file("run.qlto")), 0u);
}

TEST(QueltoRecorder, InvalidConfigsAreLoggedAndCreateNothing) {
  TempDir dir;
  logging_utils::LogCapture capture;
  const auto refused =
      QueltoRecorder::create(config_of(dir.file("run.txt"), [](RecorderConfig& c) { c.max_total_frames = 0; }));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(capture.count(Level::Error, "RecorderConfig validation failed"), 1u);
  EXPECT_EQ(capture.count(Level::Error, " - max_total_frames must be greater than 0"), 1u);
  // A refused config leaves the directory empty, so no file is created before validation passes.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(QueltoRecorder, ARecorderDroppedWithoutFinalizeLeavesAPlayableFile) {
  TempDir dir;
  {
    auto recorder = std::move(*QueltoRecorder::create(
        config_of(dir.file("crash.qlto"), [](RecorderConfig& c) { c.timestamp_filename = false; })));
    ASSERT_TRUE(recorder->record_frame(test_frame(1)));
    ASSERT_TRUE(recorder->record_frame(test_frame(2)));
  }
  const auto bytes = test_support::read_file(dir.file("crash.qlto"));
  // The header's entry count stays zero without finalize, yet playback still finds both frames, so
  // it does not stop at that count.
  EXPECT_EQ(bytes[32], 0u);  // total_entries never rewritten
  EXPECT_EQ(frames_in(dir.file("crash.qlto")), 2u);
}

// Stored in place of a status when record_frame or finalize returns an error.
constexpr std::int64_t kFailed = -1;

TEST(QueltoRecorder, AfterAWriteErrorEveryFrameReportedRecordedIsReadable) {
  TempDir dir;
  const std::string path = dir.file("full.qlto");
  // Bytes in one frame entry: a 24-byte entry header, a 180-byte fixed block and 36 bytes per
  // point.
  const std::uint64_t entry = 24 + 180 + 36 * test_frame(0).n_points();
  // The file-size limit ends inside frame 3 and is lifted before frame 4.
  const auto outcome = run_in_child([&] {
    std::vector<std::int64_t> reports;
    auto recorder = std::move(*QueltoRecorder::create(single_file_config(path)));
    // The limit allows the 40-byte file header, two whole entries and half a third, so writing
    // frame 3 fails. It is set after create, so the header itself fits.
    test_support::limit_file_size(40 + 2 * entry + entry / 2);
    for (std::uint32_t i = 1; i <= 6; ++i) {
      // Lifting the limit does not resume recording: frames 4 to 6 return Stop after the failed
      // write.
      if (i == 4) test_support::limit_file_size(RLIM_INFINITY);
      const auto status = recorder->record_frame(test_frame(i));
      reports.push_back(status ? static_cast<std::int64_t>(*status) : kFailed);
    }
    reports.push_back(recorder->frames_recorded());
    reports.push_back(recorder->finalize() ? 0 : kFailed);
    return reports;
  });
  ASSERT_TRUE(outcome.exited_cleanly()) << outcome.wait_status;
  const std::int64_t ok = static_cast<std::int64_t>(RecordStatus::Ok);
  const std::int64_t stop = static_cast<std::int64_t>(RecordStatus::Stop);
  ASSERT_EQ(outcome.reports, (std::vector<std::int64_t>{ok, ok, kFailed, stop, stop, stop, 2, 0}));

  std::vector<std::uint64_t> reported_recorded;
  for (std::uint32_t i = 1; i <= 6; ++i) {
    // Timestamps identify frames, so this lists the frames reported Ok, here frames 1 and 2.
    if (outcome.reports[i - 1] == ok) reported_recorded.push_back(test_frame(i).timestamp_seconds());
  }
  const FileBytes file = read_independently(path);
  ASSERT_TRUE(file.framed);
  EXPECT_EQ(file.entry_seconds, reported_recorded);
  // The torn half of frame 3 is gone: the file ends right after frame 2's entry, and the header's
  // entry count agrees.
  EXPECT_TRUE(file.ends_after_last_entry);
  EXPECT_EQ(file.header_entries, reported_recorded.size());
  EXPECT_EQ(frames_in(path), reported_recorded.size());
}

TEST(QueltoRecorder, ARecordingKilledBeforeItsFirstFrameOpensWithNoFrames) {
  TempDir dir;
  const std::string path = dir.file("killed.qlto");
  const auto outcome = run_in_child([&] {
    auto recorder = QueltoRecorder::create(single_file_config(path));
    // The child is killed straight after create, so the file holds only what create wrote.
    if (recorder) ::kill(::getpid(), SIGKILL);
    return std::vector<std::int64_t>{};
  });
  ASSERT_TRUE(outcome.killed_by(SIGKILL)) << outcome.wait_status;
  const FileBytes file = read_independently(path);
  // A framed file with no entries shows that create writes the full header before it returns.
  EXPECT_TRUE(file.framed);
  EXPECT_TRUE(file.entry_seconds.empty());
  EXPECT_TRUE(file.ends_after_last_entry);
  EXPECT_EQ(frames_in(path), 0u);
}

TEST(QueltoRecorder, AFileThatCannotTakeItsHeaderIsNotLeftBehind) {
  TempDir dir;
  const std::string path = dir.file("headless.qlto");
  const auto outcome = run_in_child([&] {
    // 20 bytes is less than the 40-byte file header, so the header write in create fails.
    test_support::limit_file_size(20);
    const auto recorder = QueltoRecorder::create(single_file_config(path));
    return std::vector<std::int64_t>{recorder.has_value()};
  });
  ASSERT_TRUE(outcome.exited_cleanly()) << outcome.wait_status;
  EXPECT_EQ(outcome.reports, std::vector<std::int64_t>{0});
  // The failed create leaves no partial file behind.
  EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace quelto::quelto_recorder
