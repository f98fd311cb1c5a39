/*
 * Tests PeaksDumper directly, without threads: each test creates a dumper on a fresh path and
 * feeds it batches of heartbeats and ramp-counter peaks, then calls finish() and reads back the
 * counters, the log and the written file. A shared atomic stop flag, set between handle_batch()
 * calls, stands in for a stop request. The tests cover frame alignment, ramp duplicates and gaps,
 * ending at a frame boundary, rolling to numbered files at the entry caps, and failures both
 * during a roll and during an entry write.
 */
#include "stelor_peaks/peaks_dumper.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <numeric>

#include "logging_utils/log_capture.h"
#include "support/capture_file.h"
#include "support/child_process.h"
#include "support/peak_stream.h"
#include "support/stream_datagrams.h"
#include "support/temp_dir.h"

namespace quelto::stelor_peaks {
namespace {

using logging_utils::Level;
using stelor_receiver::ReceiverBatch;
using Progress = PeaksDumper::Progress;

// Peaks messages with the given ramp counters.
ReceiverBatch ramps(std::initializer_list<std::uint16_t> counters) {
  ReceiverBatch batch;
  for (const auto counter : counters) batch.push_back(test_support::peaks_with_ramp(counter));
  return batch;
}

// Counters first..end-1 as one batch; an empty batch when first equals end.
ReceiverBatch ramp_range(std::uint16_t first, std::uint16_t end) {
  ReceiverBatch batch;
  for (std::uint32_t counter = first; counter < end; ++counter) {
    batch.push_back(test_support::peaks_with_ramp(static_cast<std::uint16_t>(counter)));
  }
  return batch;
}

// The expected counter list for the same half-open range.
std::vector<std::uint16_t> counting(std::uint16_t first, std::uint16_t end) {
  std::vector<std::uint16_t> counters(end - first);
  std::iota(counters.begin(), counters.end(), first);
  return counters;
}

// A heartbeat of frame `frame` (2720 ramps per frame).
ReceiverBatch heartbeat(std::uint64_t frame) { return {test_support::streaming_snapshot(frame)}; }

class DumperTest : public ::testing::Test {
 protected:
  // Overwrite is false here, so the path must not exist yet; tests that reuse the path remove the
  // file first.
  PeaksDumper make(EntryCaps caps = {}, bool frame_align = true) {
    auto dumper = PeaksDumper::create({path_, false, frame_align, caps}, stop_);
    EXPECT_TRUE(dumper.has_value()) << dumper.error().to_string();
    return std::move(*dumper);
  }
  void feed(PeaksDumper& dumper, const std::vector<ReceiverBatch>& batches) {
    // Every batch fed this way must let the dump go on; a Done or an error fails the test.
    for (const auto& batch : batches) ASSERT_EQ(dumper.handle_batch(batch).value(), Progress::Continue);
  }

  logging_utils::LogCapture log_;
  test_support::TempDir dir_;
  std::string path_ = dir_.file("capture.qlto");
  // Shared with the dumper, which reads it while handling batches to decide whether to end at the
  // next frame boundary.
  std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
};

TEST_F(DumperTest, RepeatsAndGapsAreCountedAndStillWritten) {
  auto dumper = make();
  // 10→11 is in order, 11→11 is a duplicate, and 11→14 is a gap with 12 and 13 missing.
  feed(dumper, {heartbeat(3), ramps({10, 11}), ramps({11, 14})});
  ASSERT_TRUE(dumper.finish());

  EXPECT_EQ(dumper.counters().duplicate_ramps, 1u);
  EXPECT_EQ(dumper.counters().gap_events, 1u);
  EXPECT_EQ(dumper.counters().ramps_missing, 2u);
  // Four ramps are written (duplicates included) at 8 peaks each: 32.
  EXPECT_EQ(dumper.counters().peaks_written, 32u);
  EXPECT_EQ(log_.count(Level::Warn, "Peak dump duplicate: ramp 11 written twice in a row"), 1u);
  EXPECT_EQ(log_.count(Level::Warn, "Peak dump gap: ramp 11 -> 14 (at least 2 ramp(s) missing)"), 1u);
  EXPECT_EQ(log_.count(Level::Info, "Peak dump wrote 32 peak readout(s) across 1 state entries"), 1u);
  EXPECT_EQ(log_.count(Level::Warn, "Peak dump completeness: 1 ramp discontinuities, at least 2 ramps MISSING"), 1u);
  EXPECT_EQ(log_.count(Level::Warn, "Peak dump completeness: 1 ramp(s) written more than once (duplicate delivery)"),
            1u);

  const auto capture = test_support::read_capture(path_);
  // One state entry from heartbeat 3 plus one entry per ramp batch gives three entries.
  EXPECT_EQ(capture.content_profile, 4u);  // Peaks, although state entries are in it too
  EXPECT_EQ(capture.total_entries, 3u);
  ASSERT_EQ(capture.entries.size(), 3u);
  EXPECT_EQ(capture.entries[0].format, 0x0501);
  EXPECT_EQ(capture.entries[0].frame_count, 3u);
  EXPECT_EQ(capture.entries[1].ramps, (std::vector<std::uint16_t>{10, 11}));  // one entry per batch
  EXPECT_EQ(capture.entries[2].ramps, (std::vector<std::uint16_t>{11, 14}));
}

TEST_F(DumperTest, AnUnbrokenStreamReportsNoDiscontinuity) {
  auto dumper = make();
  // The 2719→0 step across heartbeat 2 is a wrap in order, so no discontinuity is reported.
  feed(dumper, {heartbeat(1), ramp_range(0, 2720), heartbeat(2), ramp_range(0, 100)});
  ASSERT_TRUE(dumper.finish());
  // The heartbeat that opens an aligned dump is not counted; heartbeat 2 closes the one frame
  // seen.
  EXPECT_EQ(dumper.counters().frames_seen, 1u);
  EXPECT_EQ(log_.count(Level::Info, "Peak dump completeness: no ramp discontinuities detected"), 1u);
  EXPECT_EQ(log_.count(Level::Warn, "Peak dump completeness"), 0u);
  EXPECT_EQ(test_support::read_capture(path_).state_frames(), (std::vector<std::uint64_t>{1, 2}));
}

TEST_F(DumperTest, AnAlignedCaptureStartsAtTheFirstHeartbeat) {
  auto dumper = make();
  // Ramps 5..7 come before any heartbeat and are discarded by the aligned dump.
  feed(dumper, {ramps({5, 6, 7}), heartbeat(9), ramps({0, 1})});
  EXPECT_EQ(log_.count(Level::Info, "Frame-start heartbeat reached — starting peak dump"), 1u);
  ASSERT_TRUE(dumper.finish());
  const auto capture = test_support::read_capture(path_);
  EXPECT_EQ(capture.state_frames(), (std::vector<std::uint64_t>{9}));
  EXPECT_EQ(capture.ramps(), (std::vector<std::uint16_t>{0, 1}));
  EXPECT_EQ(dumper.counters().frames_seen, 0u);
}

TEST_F(DumperTest, AnUnalignedCaptureStartsAtOnce) {
  // Without frame alignment the dump writes from the first batch, so heartbeat 9 closes a frame
  // and is counted.
  auto dumper = make({}, false);
  feed(dumper, {ramps({5, 6}), heartbeat(9), ramps({0})});
  ASSERT_TRUE(dumper.finish());
  EXPECT_EQ(dumper.counters().frames_seen, 1u);
  const auto capture = test_support::read_capture(path_);
  EXPECT_EQ(capture.entries.front().ramps, (std::vector<std::uint16_t>{5, 6}));
  EXPECT_EQ(capture.ramps(), (std::vector<std::uint16_t>{5, 6, 0}));
}

// Stop requested mid-frame: the rest of the frame is written, nothing of the
// next one, whether a heartbeat or a ramp counter running backwards opens it.
TEST_F(DumperTest, AStopEndsTheFileAtTheNextFrameBoundary) {
  struct Opening {
    std::vector<ReceiverBatch> batches;
    std::uint16_t last_written;
  };
  // Each row is the batch sequence that opens frame 5, paired with the last ramp of frame 4 that
  // should reach the file.
  const Opening openings[] = {
      {{heartbeat(5), ramp_range(0, 32)}, 2718},
      {{ramp_range(0, 32)}, 2718},
      {{ramps({2719, 0, 1})}, 2719},
  };
  for (const auto& opening : openings) {
    // Each row starts a new dumper on the same path, which create() refuses while the file exists.
    std::filesystem::remove(path_);
    stop_->store(false);
    auto dumper = make();
    feed(dumper, {heartbeat(4), ramp_range(0, 1000)});
    stop_->store(true);
    // After the stop, frame 4 is completed up to ramp 2718; the ending waits for whatever opens
    // the next frame.
    feed(dumper, {ramp_range(1000, 2000), ramp_range(2000, 2719)});
    Progress last = Progress::Continue;
    for (const auto& batch : opening.batches) {
      // The loop stops at Done so no batch is handed to a dumper that has already ended.
      last = dumper.handle_batch(batch).value();
      if (last == Progress::Done) break;
    }
    EXPECT_EQ(last, Progress::Done);
    ASSERT_TRUE(dumper.finish());

    const auto capture = test_support::read_capture(path_);
    EXPECT_EQ(capture.state_frames(), (std::vector<std::uint64_t>{4}));
    // In the third row 2719 is still part of frame 4, and the backward step 2719→0 ends the dump.
    EXPECT_EQ(capture.ramps(), counting(0, opening.last_written + 1));
  }
  EXPECT_EQ(log_.count(Level::Info, "Stop requested — ending peak dump at frame boundary"), 3u);
}

TEST_F(DumperTest, AStopBeforeAnyHeartbeatWritesOnlyTheHeader) {
  auto dumper = make();
  feed(dumper, {ramps({1, 2})});
  stop_->store(true);
  // With the stop already set, the first heartbeat ends the dump instead of starting it.
  EXPECT_EQ(dumper.handle_batch(heartbeat(1)).value(), Progress::Done);
  EXPECT_EQ(log_.count(Level::Info, "Stop requested before the first frame boundary — ending peak dump"), 1u);
  ASSERT_TRUE(dumper.finish());
  EXPECT_FALSE(dumper.started());
  EXPECT_EQ(log_.count(Level::Warn, "Peak dump wrote NOTHING: it waits for a frame-start heartbeat"), 1u);
  const auto bytes = test_support::read_file(path_);
  // Only the 40-byte header is written; byte 10 holds the content profile.
  ASSERT_EQ(bytes.size(), 40u);
  EXPECT_EQ(bytes[10], 4u);  // content profile Peaks
  EXPECT_EQ(test_support::read_capture(path_).total_entries, 0u);
}

// Small caps stand in for the 32-bit entry limit.
TEST_F(DumperTest, AFileAtItsSoftCapRollsAtTheNextHeartbeat) {
  auto dumper = make({.soft = 3, .hard = 100});
  // Heartbeat 2 is the first frame boundary after the soft cap of 3 is reached, so the roll
  // happens there.
  feed(dumper, {heartbeat(1), ramps({0}), ramps({1}), ramps({2}), ramps({3}), heartbeat(2), ramps({0})});
  ASSERT_TRUE(dumper.finish());

  const std::string rolled = dir_.file("capture.001.qlto");
  EXPECT_EQ(dumper.counters().files_rolled, 1u);
  EXPECT_EQ(dumper.current_path(), rolled);
  EXPECT_EQ(log_.count(Level::Info, "Peak dump entry cap reached — continuing in " + rolled), 1u);
  const auto first = test_support::read_capture(path_);
  EXPECT_EQ(first.ramps(), (std::vector<std::uint16_t>{0, 1, 2, 3}));
  // The first file holds the state entry and four ramp entries; the soft cap lets a file run past
  // it until a heartbeat arrives.
  EXPECT_EQ(first.total_entries, 5u);
  const auto second = test_support::read_capture(rolled);
  ASSERT_FALSE(second.entries.empty());
  EXPECT_EQ(second.entries.front().format, 0x0501);  // every file starts with a sensor state
  EXPECT_EQ(second.state_frames(), (std::vector<std::uint64_t>{2}));
  EXPECT_EQ(second.ramps(), (std::vector<std::uint16_t>{0}));
}

TEST_F(DumperTest, AFileAtItsHardCapRollsAtOnce) {
  // The hard cap does not wait for a heartbeat, so ramps are split 2 / 3 / 1 over three files.
  auto dumper = make({.soft = 2, .hard = 3});
  feed(dumper, {heartbeat(1), ramps({0}), ramps({1}), ramps({2}), ramps({3}), ramps({4}), ramps({5})});
  ASSERT_TRUE(dumper.finish());
  EXPECT_EQ(dumper.counters().files_rolled, 2u);
  EXPECT_EQ(test_support::read_capture(path_).ramps(), (std::vector<std::uint16_t>{0, 1}));
  EXPECT_EQ(test_support::read_capture(dir_.file("capture.001.qlto")).ramps(), (std::vector<std::uint16_t>{2, 3, 4}));
  EXPECT_EQ(test_support::read_capture(dir_.file("capture.002.qlto")).ramps(), (std::vector<std::uint16_t>{5}));
}

TEST_F(DumperTest, AFailedRollEndsTheCaptureWithItsCause) {
  // The name of the first rolled file is taken in advance, so the roll cannot create it.
  test_support::write_file(dir_.file("capture.001.qlto"), {1, 2, 3});
  auto dumper = make({.soft = 1, .hard = 100});
  feed(dumper, {heartbeat(1), ramps({0})});
  // With soft = 1, heartbeat 2 triggers the roll, which fails with the cause of the refused file.
  const auto failed = dumper.handle_batch(heartbeat(2));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().to_string(), "peak dump writer unavailable after a failed file roll: output file \"" +
                                            dir_.file("capture.001.qlto") +
                                            "\" already exists — refusing to overwrite it");
  // After a failed roll every later batch is refused too.
  EXPECT_FALSE(dumper.handle_batch(ramps({1})).has_value());
  EXPECT_TRUE(dumper.finish());  // nothing left to write; the first file was finalized by the roll
  // The state and ramp 0 reached the first file before the roll finalized it.
  EXPECT_EQ(test_support::read_capture(path_).total_entries, 2u);
  // The pre-existing file is left byte for byte as it was.
  EXPECT_EQ(test_support::read_file(dir_.file("capture.001.qlto")), (std::vector<std::uint8_t>{1, 2, 3}));
}

TEST_F(DumperTest, AFailedEntryWriteReportsTheLostMessages) {
  // In a child whose files may not grow past what the header took: the
  // first entry write that reaches the file fails.
  const auto outcome = test_support::run_in_child([&]() -> std::vector<std::int64_t> {
    // Run in a child process so that its file-size limit cannot affect the test process.
    auto dumper = PeaksDumper::create({path_, false, true, {}}, stop_);
    if (!dumper) return {-1};
    // The limit equals the header size, so any entry bytes that reach the disk exceed it.
    test_support::limit_file_size(std::filesystem::file_size(path_));
    const bool heartbeat_ok = dumper->handle_batch(heartbeat(1)).has_value();
    // More than the 1 MiB file buffer holds: the write reaches the file.
    const auto failed = dumper->handle_batch(ramp_range(0, 8000));
    // The error text must carry the system's reason for the failed write.
    const bool names_cause = !failed && failed.error().to_string().find("File too large") != std::string::npos;
    return {heartbeat_ok, failed.has_value(), names_cause,
            static_cast<std::int64_t>(
                log_.count(Level::Error, "Peak dump lost 8000 buffered peak message(s) to a failed entry write")),
            dumper->finish().has_value()};
  });
  // The outcome vector holds the report flags and the log count: heartbeat ok, batch failed, cause
  // named, one loss message, finish ok.
  ASSERT_TRUE(outcome.exited_cleanly());
  // The failed write is reported once; finishing then closes a file that
  // holds only what reached it whole.
  EXPECT_EQ(outcome.reports, (std::vector<std::int64_t>{1, 0, 1, 1, 1}));
  const auto capture = test_support::read_capture(path_);
  // The header's entry count matches the entries actually readable, so no partly written entry is
  // counted.
  EXPECT_EQ(capture.total_entries, capture.entries.size());
  EXPECT_TRUE(capture.ramps().empty());
}

}  // namespace
}  // namespace quelto::stelor_peaks
