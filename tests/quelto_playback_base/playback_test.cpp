/*
 * Round-trip tests for .qlto recording and playback. Frames built here are written with
 * QueltoRecorder, or with LogWriter and raw pwrite calls for hand-made files. They are then read
 * back through QueltoPlaybackBase and compared field by field. Further tests check how open_file
 * refuses files that are not regular, are of another content profile or use the legacy layout.
 * PlaybackPacer is tested on an injected clock that turns recording time into waits. The C handles
 * are tested for their status codes, null handles and allocation failures. Each test writes into
 * its own TempDir.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <limits>

#include "frame_utils/test_frame.h"
#include "logging_utils/log_capture.h"
#include "quelto.h"
#include "quelto_playback_base/playback_pacer.h"
#include "quelto_playback_base/quelto_playback_base.h"
#include "quelto_recorder/quelto_recorder.h"
#include "quelto_types/c_records.h"
#include "quelto_types/file_format.h"
#include "recording_utils/log_writer.h"
#include "support/child_process.h"
#include "support/recording.h"
#include "support/temp_dir.h"

namespace quelto::quelto_playback_base {
namespace {

using logging_utils::Level;
using quelto_types::QueltoFrame;
using quelto_types::StateProvenance;
using test_support::TempDir;

// Frames of every kind a recording meets: carried and stateless, with dropped
// points, host state, odd times and indices.
std::vector<QueltoFrame> varied_frames() {
  std::vector<QueltoFrame> frames;
  // Even i keep the generator's sensor state and gain host state, while odd i are rebuilt
  // stateless from the same points. One recording therefore mixes both kinds.
  for (std::uint32_t i = 0; i < 4; ++i) {
    frame_utils::TestFrameParams params;
    params.frame_index = 1000 + i;
    params.timestamp_seconds = 1'700'000'000 + i;
    // Nanoseconds stay just under a full second, 999'999'999 and then one less per frame. Any
    // carry between the seconds and nanoseconds fields would show in the comparison.
    params.timestamp_nanoseconds = 999'999'999 - static_cast<std::int32_t>(i);
    params.elevations = 8;
    params.azimuths = 20;
    // drop_center leaves invalid points in every frame. InvalidPointsAreDroppedUnlessKept relies
    // on frames[0] having fewer valid points than points.
    params.drop_center = true;
    QueltoFrame frame = *frame_utils::generate_test_frame(params);
    if (i % 2 == 1) {
      // The points are copied out of the old frame as arguments before the assignment replaces it,
      // so the index and time carry over unchanged.
      frame = QueltoFrame::stateless({frame.points().begin(), frame.points().end()}, quelto_types::ProductId::Stelor30,
                                     5, params.timestamp_seconds, params.timestamp_nanoseconds, params.frame_index);
    } else {
      frame.edit_in_place([&](quelto_types::FrameMeta& meta, auto&) {
        // The dropped-ramp counts are 0 for i 0 and 6 for i 2, so the two carried frames differ in
        // host state.
        meta.host_state.set_dropped_ramps(static_cast<std::uint16_t>(3 * i));
        // The state age is computed from the frame's own index and the sensor's total frame count
        // rather than set by hand.
        meta.host_state.set_state_age_frames(
            quelto_types::state_age_frames(meta.frame_index, meta.sensor_state.total_frame_count()));
      });
    }
    frames.push_back(std::move(frame));
  }
  return frames;
}

// Records the frames into one file at path and finalizes it. A failed ASSERT here returns only
// from this helper, so the calling test goes on.
void record(const std::string& path, const std::vector<QueltoFrame>& frames) {
  auto recorder = std::move(*quelto_recorder::QueltoRecorder::create(test_support::single_file_config(path)));
  for (const auto& frame : frames) ASSERT_TRUE(recorder->record_frame(frame));
  ASSERT_TRUE(recorder->finalize());
}

TEST(Playback, RecordedFramesPlayBackBitIdentical) {
  TempDir dir;
  const auto path = dir.file("round.qlto");
  const auto frames = varied_frames();
  record(path, frames);

  // true keeps invalid points, so every point of every frame must come back, dropped ones
  // included.
  QueltoPlaybackBase playback(true);
  ASSERT_TRUE(playback.open_file(path));
  // The version text is that of kQueltoApiVersion.
  EXPECT_EQ(playback.api_version_text(), "1.0.1");
  for (const QueltoFrame& expected : frames) {
    const auto played = playback.next_frame();
    ASSERT_TRUE(played.has_value());
    // The result's value is dereferenced once more to reach the frame itself.
    const QueltoFrame& frame = **played;
    EXPECT_EQ(frame.meta().sensor_state, expected.meta().sensor_state);
    EXPECT_EQ(frame.meta().host_state, expected.meta().host_state);
    EXPECT_EQ(frame.meta().provenance, expected.meta().provenance);
    EXPECT_EQ(frame.timestamp_seconds(), expected.timestamp_seconds());
    EXPECT_EQ(frame.timestamp_nanoseconds(), expected.timestamp_nanoseconds());
    EXPECT_EQ(frame.frame_index(), expected.frame_index());
    // Points are compared element by element, so kept invalid points must also be bit-identical.
    EXPECT_TRUE(std::ranges::equal(frame.points(), expected.points()));
  }
  // After the last frame, next_frame gives an EndOfFile error instead of a value.
  EXPECT_EQ(playback.next_frame().error().kind, FrameReadErrorKind::EndOfFile);
}

TEST(Playback, InvalidPointsAreDroppedUnlessKept) {
  TempDir dir;
  const auto path = dir.file("dropped.qlto");
  const auto frames = varied_frames();
  record(path, frames);
  // false drops invalid points on read. The first frame comes back with exactly its valid points,
  // and none of the points it keeps is invalid.
  QueltoPlaybackBase playback(false);
  ASSERT_TRUE(playback.open_file(path));
  const QueltoFrame& frame = **playback.next_frame();
  EXPECT_LT(frame.n_points(), frames[0].n_points());
  EXPECT_EQ(frame.n_points(), frames[0].n_valid_points());
  EXPECT_EQ(frame.n_valid_points(), frame.n_points());
}

TEST(Playback, FrameIndexTimeEndAndReset) {
  TempDir dir;
  const auto path = dir.file("three.qlto");
  const auto frames = varied_frames();
  // Only three of the four frames are recorded, so the end comes right after position 2.
  record(path, {frames[0], frames[1], frames[2]});
  QueltoPlaybackBase playback(true);
  // With no file open, reset fails and next_frame reports an IOError.
  EXPECT_FALSE(playback.reset().has_value());
  EXPECT_EQ(playback.next_frame().error().debug_text(), "IOError(\"No file is open\")");
  ASSERT_TRUE(playback.open_file(path));
  // frame_index is the file position of the current frame, 0 both before and after the first read.
  // It is not the frame's own index field, which starts at 1000.
  EXPECT_EQ(playback.frame_index(), 0u);
  ASSERT_TRUE(playback.next_frame());
  EXPECT_EQ(playback.frame_index(), 0u);
  // frame_time_ns joins the two time fields: 1'700'000'000 × 10^9 + 999'999'999 =
  // 1'700'000'000'999'999'999.
  EXPECT_EQ(playback.frame_time_ns(), 1'700'000'000'999'999'999u);
  ASSERT_TRUE(playback.next_frame());
  EXPECT_EQ(playback.frame_index(), 1u);
  ASSERT_TRUE(playback.next_frame());
  // Reading past the end keeps giving EndOfFile on every call.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(playback.next_frame().error().kind, FrameReadErrorKind::EndOfFile);
  // reset rewinds to the first entry and sets frames_delivered back to 0, so the first recorded
  // frame plays again.
  ASSERT_TRUE(playback.reset());
  EXPECT_EQ(playback.frames_delivered(), 0u);
  EXPECT_EQ((*playback.next_frame())->frame_index(), frames[0].frame_index());
}

TEST(Playback, AFailedOpenKeepsThePreviousFile) {
  TempDir dir;
  const auto path = dir.file("good.qlto");
  record(path, varied_frames());
  QueltoPlaybackBase playback(true);
  ASSERT_TRUE(playback.open_file(path));
  ASSERT_TRUE(playback.next_frame());
  // Eight bytes that begin with a wrong signature. The refusal names the path and the reason.
  test_support::write_file(dir.file("bad.qlto"), {'N', 'O', 'P', 'E', 32, 0, 0, 0});
  const auto refused = playback.open_file(dir.file("bad.qlto"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().to_string(), "\"" + dir.file("bad.qlto") + "\" is not a .qlto log (bad signature)");
  // A missing file is refused as well.
  EXPECT_FALSE(playback.open_file(dir.file("missing.qlto")).has_value());
  // Neither failed open closes or rewinds the file already open. One frame stays delivered, and
  // reading goes on with the second.
  EXPECT_TRUE(playback.is_open());
  EXPECT_EQ(playback.frames_delivered(), 1u);
  EXPECT_TRUE(playback.next_frame().has_value());
}

TEST(Playback, FilesThatAreNotRegularAreRefusedWithoutWaiting) {
  TempDir dir;
  // Without a writer, opening the FIFO for reading would wait for one forever;
  // without a reader, opening it for writing likewise.
  const std::string fifo = dir.file("pipe.qlto");
  // A named pipe in the temporary directory.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string not_regular = ", not a regular file — .qlto recordings are regular files";
  const struct {
    std::string path;
    std::string error;
  } cases[] = {
      {fifo, "\"" + fifo + "\" is a FIFO" + not_regular},
      {dir.path().string(),
       "\"" + dir.path().string() + "\" is a directory" + not_regular + ": Is a directory (os error 21)"},
  };
  // For the directory, the message also carries the OS failure EISDIR, shown as os error 21. Each
  // case uses a fresh playback so that no file is left open from an earlier case.
  for (const auto& c : cases) {
    QueltoPlaybackBase playback(true);
    const auto opened = playback.open_file(c.path);
    ASSERT_FALSE(opened.has_value()) << c.path;
    EXPECT_EQ(opened.error().to_string(), c.error);
  }
  // The recorder refuses the FIFO as output with the same text the playback gives, after its own
  // prefix.
  const auto recorder = quelto_recorder::QueltoRecorder::create(test_support::single_file_config(fifo));
  ASSERT_FALSE(recorder.has_value());
  EXPECT_EQ(recorder.error().to_string(), "Failed to create output file: " + cases[0].error);
}

// A log of `entries`, finalized unless the writer is to "crash" first.
void write_log(const std::string& path, recording_utils::ContentProfile profile,
               const std::vector<std::pair<std::uint16_t, std::vector<std::uint8_t>>>& entries, bool finalize = true) {
  // The descriptor goes to LogFile::adopt, and the writer owns the file from then on. For an
  // unfinalized log, the writer going out of scope at the end of the helper is the whole "crash".
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  auto writer =
      std::move(*recording_utils::LogWriter::create(std::move(*recording_utils::LogFile::adopt(fd, "wb")), profile));
  // Every entry gets zeros for its first two header values; only the format and payload vary.
  for (const auto& [format, payload] : entries) ASSERT_TRUE(writer.write_entry(0, 0, format, payload));
  if (finalize) {
    // finalize is called on an rvalue, so the writer is used up by the call.
    ASSERT_TRUE(std::move(writer).finalize());
  }
}

TEST(Playback, LogsOfOtherKindsAreRefusedByProfile) {
  TempDir dir;
  const auto path = dir.file("other.qlto");
  const auto quoted = "\"" + path + "\"";
  using recording_utils::ContentProfile;
  const struct {
    ContentProfile profile;
    std::string error;
  } cases[] = {
      {ContentProfile::Peaks,
       quoted + " is a Peaks log, not a frame recording — replay a peaks log with quelto_peaks_playback"},
      {ContentProfile::SensorState,
       quoted + " is a SensorState log, not a frame recording — replay a peaks log with quelto_peaks_playback"},
      {ContentProfile::UnassembledPoints,
       quoted + " is a UnassembledPoints log, not a frame recording — these are points that bypassed frame assembly "
                "and no tool replays them yet"},
  };
  for (const auto& c : cases) {
    // Each case rewrites the same path as an empty log of one profile. The profile alone, with no
    // entries, is enough for the refusal.
    write_log(path, c.profile, {});
    QueltoPlaybackBase playback(true);
    const auto opened = playback.open_file(path);
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().to_string(), c.error);
  }
  // Unspecified (here: never finalized) opens whatever the entries; sensor
  // states alone end at once.
  std::vector<std::uint8_t> state;
  // A default SensorStateRawV1, encoded as the payload of format 0x0501 entries.
  quelto_types::encode_sensor_state(quelto_types::SensorStateRawV1{}, state);
  // Two state entries and no frame entry. open succeeds and the first next_frame is already
  // EndOfFile, so state entries produce no frames.
  write_log(path, ContentProfile::Unspecified, {{0x0501, state}, {0x0501, state}}, false);
  QueltoPlaybackBase playback(true);
  ASSERT_TRUE(playback.open_file(path));
  EXPECT_EQ(playback.next_frame().error().kind, FrameReadErrorKind::EndOfFile);
}

TEST(Playback, ALegacyRecordingIsRefusedWithTheMigrationCommand) {
  TempDir dir;
  const auto path = dir.file("old.qlto");
  // A hand-made file: these eight bytes, then zeros up to the size set on the next line.
  std::vector<std::uint8_t> legacy = {'Q', 'L', 'T', 'O', 28, 0, 0, 0};
  legacy.resize(8 + 28 + 26, 0);
  test_support::write_file(path, legacy);
  QueltoPlaybackBase playback(true);
  const auto refused = playback.open_file(path);
  ASSERT_FALSE(refused.has_value());
  // Only the start of the message is checked; the migration command that follows it is not.
  EXPECT_TRUE(refused.error().to_string().starts_with("\"" + path + "\" is a pre-v1.0.0 recording"));
}

TEST(Playback, APartialTrailingPointIsWarnedAboutOncePerFile) {
  TempDir dir;
  const auto path = dir.file("partial.qlto");
  std::vector<std::uint8_t> payload;
  // The full point-frame payload of the first frame, cut back on the next line.
  quelto_types::encode_point_frame(varied_frames()[0], payload);
  // 180 bytes come before the points and each point takes 36 bytes, so this keeps exactly one
  // whole point.
  payload.resize(180 + 36 + 4);  // one point and four stray bytes
  // Two point-frame entries, format 0x0101, each with the same partial point.
  write_log(path, recording_utils::ContentProfile::Unspecified, {{0x0101, payload}, {0x0101, payload}});
  logging_utils::LogCapture capture;
  QueltoPlaybackBase playback(true);
  ASSERT_TRUE(playback.open_file(path));
  // Each read keeps the whole point and leaves out the stray bytes.
  EXPECT_EQ((*playback.next_frame())->n_points(), 1u);
  EXPECT_EQ((*playback.next_frame())->n_points(), 1u);
  // One warning although both entries leave a partial point.
  EXPECT_EQ(capture.count(Level::Warn, "A point-frame entry's data_size leaves a partial trailing point"), 1u);
}

TEST(Playback, FilesBeyondFourGibibytesPlay) {
  TempDir dir;
  const auto path = dir.file("huge.qlto");
  // 65 skipped peaks entries of 64 MiB, left as holes in a sparse file, then one frame.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  auto writer = std::move(*recording_utils::LogWriter::create(std::move(*recording_utils::LogFile::adopt(fd, "wb")),
                                                              recording_utils::ContentProfile::Unspecified));
  // The log is finalized empty, and the entries are then written by hand from kFileStartSize on.
  ASSERT_TRUE(std::move(writer).finalize());
  std::uint64_t offset = recording_utils::kFileStartSize;
  const int out = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  // Only the 24-byte headers are written. The payloads stay holes, so the file is large in size
  // but not in blocks used.
  for (std::uint32_t i = 0; i < 65; ++i) {
    // Each skipped entry claims kMaxEntryPayload bytes of format 0x0401.
    const recording_utils::PayloadHeader header(0, 0, i, recording_utils::kMaxEntryPayload, 0x0401);
    ASSERT_EQ(::pwrite(out, header.bytes.data(), header.bytes.size(), static_cast<off_t>(offset)), 24);
    offset += 24 + recording_utils::kMaxEntryPayload;
  }
  const QueltoFrame frame = varied_frames()[0];
  std::vector<std::uint8_t> payload;
  quelto_types::encode_point_frame(frame, payload);
  // The frame entry follows at the first offset past all 65 entries: its header first, then its
  // payload.
  const recording_utils::PayloadHeader header(1, 2, 65, static_cast<std::uint32_t>(payload.size()), 0x0101);
  ASSERT_EQ(::pwrite(out, header.bytes.data(), 24, static_cast<off_t>(offset)), 24);
  ASSERT_EQ(::pwrite(out, payload.data(), payload.size(), static_cast<off_t>(offset + 24)),
            static_cast<ssize_t>(payload.size()));
  ::close(out);
  // 65 × (24 + 64 MiB) puts the frame past 4 GiB, so reaching it takes offsets wider than 32 bits.
  ASSERT_GT(offset, std::uint64_t{4} << 30);

  QueltoPlaybackBase playback(true);
  ASSERT_TRUE(playback.open_file(path));
  const auto played = playback.next_frame();
  // On failure, debug_text shows the error's kind and detail.
  ASSERT_TRUE(played.has_value()) << played.error().debug_text();
  EXPECT_TRUE(std::ranges::equal((*played)->points(), frame.points()));
  EXPECT_EQ(playback.next_frame().error().kind, FrameReadErrorKind::EndOfFile);
}

// A pacer on a clock that moves only when a frame's wait is waited out.
struct PacedDelivery {
  // Fake time that the pacer reads through the lambda. Only deliver and the tests move it.
  PlaybackPacer::Clock::time_point now{};
  PlaybackPacer pacer;
  std::vector<std::chrono::nanoseconds> waits;  // every wait that was not zero

  // The lambda captures this, so a PacedDelivery must stay where it was built; a copy's pacer
  // would still read the original's clock.
  explicit PacedDelivery(double rate) : pacer(rate, [this] { return now; }) {}
  void deliver(std::uint64_t frame_ns) {
    // A zero wait means the frame is due now or is not paced. It is not recorded, and time does
    // not move.
    const auto wait = pacer.wait_for(frame_ns);
    if (wait == std::chrono::nanoseconds::zero()) return;
    waits.push_back(wait);
    // Waiting out the wait moves the fake clock by exactly that much, so later waits are measured
    // from there.
    now += wait;
  }
};

TEST(PlaybackPacer, WaitsForEachFrameAtTheRate) {
  PacedDelivery paced(2.0);
  const std::uint64_t start = 1'700'000'000'000'000'000;
  // Frames 100 ms apart at rate 2.0 give waits of 100 ms / 2 = 50 ms.
  for (std::uint64_t frame = 0; frame < 5; ++frame) paced.deliver(start + frame * 100'000'000);  // 10 fps
  ASSERT_EQ(paced.waits.size(), 4u);  // the first frame anchors
  // The 1 µs tolerance allows for rounding in the division by the rate.
  for (const auto wait : paced.waits) EXPECT_NEAR(static_cast<double>(wait.count()), 50e6, 1e3);

  // A late consumer does not wait; frames before the anchor do not either.
  paced.now += std::chrono::seconds(1);
  // The clock is now 200 ms of waits plus 1 s past the anchor, while this frame is due 500 ms / 2
  // = 250 ms after it, so there is no wait.
  paced.deliver(start + 500'000'000);
  // A frame at the anchor's own time is due at once.
  paced.deliver(start);
  EXPECT_EQ(paced.waits.size(), 4u);
  // After clear_anchor the next frame anchors again: +10 s gives no wait, and +10.1 s gives a 50
  // ms wait.
  paced.pacer.clear_anchor();
  paced.deliver(start + 10'000'000'000);
  paced.deliver(start + 10'100'000'000);
  EXPECT_EQ(paced.waits.size(), 5u);

  // Asking again for a frame gives what is left of its wait.
  const std::uint64_t next = start + 10'300'000'000;
  // +10.3 s is 300 ms / 2 = 150 ms after the new anchor, and the clock is 50 ms past it, leaving
  // 100 ms. wait_for alone does not move the clock.
  EXPECT_EQ(paced.pacer.wait_for(next), std::chrono::milliseconds(100));
  paced.now += std::chrono::milliseconds(30);
  EXPECT_EQ(paced.pacer.wait_for(next), std::chrono::milliseconds(70));
}

TEST(PlaybackPacer, AJumpBeyondTenSecondsOfRecordingReAnchorsInsteadOfWaiting) {
  using std::chrono::nanoseconds;
  constexpr std::int64_t kSecond = 1'000'000'000;
  const struct {
    std::int64_t step_ns;  // from the first frame to the second
    nanoseconds second_wait;
  } cases[] = {
      {10 * kSecond, nanoseconds(10 * kSecond)},  // the largest step still paced
      {10 * kSecond + 1, nanoseconds::zero()},        {1'000'000 * kSecond, nanoseconds::zero()},
      {9'000'000'000 * kSecond, nanoseconds::zero()}, {-10 * kSecond - 1, nanoseconds::zero()},
      {-1'000'000 * kSecond, nanoseconds::zero()},
  };
  const std::uint64_t start = std::uint64_t{1'700'000'000} * kSecond;
  for (const auto& c : cases) {
    PacedDelivery paced(1.0);
    // A negative step wraps in the unsigned addition to a time before start.
    const std::uint64_t second = start + static_cast<std::uint64_t>(c.step_ns);
    paced.deliver(start);
    // wait_for itself re-anchors on a jump. At rate 1, a step of 10 s waits 10 s, while 10 s + 1
    // ns or more in either direction waits nothing.
    EXPECT_EQ(paced.pacer.wait_for(second), c.second_wait) << c.step_ns;
    // Only the paced case moves the clock, so in every case the second frame is now due.
    paced.now += c.second_wait;
    // Paced again from there: 100 ms later is 100 ms away.
    EXPECT_EQ(paced.pacer.wait_for(second + 100'000'000), std::chrono::milliseconds(100)) << c.step_ns;
  }
}

TEST(PlaybackPacer, WaitsSaturateAtTheLargestDuration) {
  // Steps of 10 s at the slowest rate add up, after 10^6 frames, to a wait
  // past what a signed 64-bit count of nanoseconds holds.
  PlaybackPacer pacer(0.001, [] { return PlaybackPacer::Clock::time_point{}; });
  const std::uint64_t start = 1'000'000'000;
  std::chrono::nanoseconds previous{};
  for (std::uint64_t frame = 0; frame <= 1'000'000; ++frame) {
    const auto wait = pacer.wait_for(start + frame * 10'000'000'000);
    // A wrap past the maximum would show up here as a drop.
    ASSERT_GE(wait, previous) << frame;
    previous = wait;
  }
  EXPECT_EQ(previous, std::chrono::nanoseconds::max());
}

TEST(PlaybackPacer, RatesBelowTheFloorPlayUnpaced) {
  logging_utils::LogCapture capture;
  // No rate and a rate of 0 both mean unpaced, with no warning.
  EXPECT_EQ(PlaybackPacer::pacing_rate(std::nullopt), std::nullopt);
  EXPECT_EQ(PlaybackPacer::pacing_rate(0.0), std::nullopt);
  EXPECT_EQ(capture.records().size(), 0u);
  EXPECT_EQ(PlaybackPacer::pacing_rate(0.001), 0.001);
  // Below the floor, negative and infinite rates all fall back to unpaced with the same warning,
  // three warnings in all.
  EXPECT_EQ(PlaybackPacer::pacing_rate(0.0005), std::nullopt);
  EXPECT_EQ(capture.count(Level::Warn, "Playback rate 0.0005 is below the 0.001x floor; playing back unpaced"), 1u);
  EXPECT_EQ(PlaybackPacer::pacing_rate(-1.0), std::nullopt);
  EXPECT_EQ(PlaybackPacer::pacing_rate(std::numeric_limits<double>::infinity()), std::nullopt);
  EXPECT_EQ(capture.count(Level::Warn, "below the 0.001x floor"), 3u);
}

TEST(PlaybackC, ReadsToTheEndUntilReset) {
  TempDir dir;
  const auto path = dir.file("c.qlto");
  const auto frames = varied_frames();
  record(path, frames);
  // Every call but create and free takes the handle by its address. A null handle or a null
  // address is reported as a failure.
  QueltoPlaybackHandle* playback = quelto_playback_create(true);
  char error[256];
  // Failures write their message into the caller's buffer.
  EXPECT_FALSE(quelto_playback_open_file(nullptr, path.c_str(), error, sizeof error));
  EXPECT_STREQ(error, "Invalid playback instance");
  EXPECT_FALSE(quelto_playback_open_file(&playback, nullptr, error, sizeof error));
  EXPECT_STREQ(error, "File path is null or not valid UTF-8");
  PointDataV1 points[200];
  // -1 while no frame has been read. A capacity of 0 returns 0 even before any frame.
  EXPECT_EQ(quelto_playback_frame_points(&playback, points, 200), -1);  // nothing read yet
  EXPECT_EQ(quelto_playback_frame_points(&playback, points, 0), 0);
  ASSERT_TRUE(quelto_playback_open_file(&playback, path.c_str(), error, sizeof error));
  char version[8];
  // The version is copied as a C string. A 3-byte buffer cannot hold "1.0.1" and its terminator,
  // so that call fails.
  EXPECT_TRUE(quelto_playback_api_version(&playback, version, sizeof version));
  EXPECT_STREQ(version, "1.0.1");
  EXPECT_FALSE(quelto_playback_api_version(&playback, version, 3));

  for (const QueltoFrame& expected : frames) {
    // 1 means a frame was read, 0 the end, and -2 an invalid handle.
    ASSERT_EQ(quelto_playback_next_frame(&playback), 1);
    const QueltoFrameMeta meta = quelto_playback_frame_meta(&playback);
    EXPECT_EQ(meta.frame_index, expected.frame_index());
    EXPECT_EQ(meta.n_points, expected.n_points());
    // frame_points returns the count copied. The points match the frame's own bytes, 36 per point,
    // so memcmp compares them directly.
    EXPECT_EQ(quelto_playback_frame_points(&playback, points, 200), static_cast<int64_t>(expected.n_points()));
    EXPECT_EQ(std::memcmp(points, expected.points().data(), expected.n_points() * 36), 0);
  }
  // The end stays at 0 on repeated calls.
  EXPECT_EQ(quelto_playback_next_frame(&playback), 0);
  EXPECT_EQ(quelto_playback_next_frame(&playback), 0);
  std::uint64_t index = 0;
  EXPECT_TRUE(quelto_playback_current_frame_index(&playback, &index));
  // After the end, the current index stays at the last frame read, 3.
  EXPECT_EQ(index, frames.size() - 1);
  EXPECT_TRUE(quelto_playback_reset(&playback));
  // Rewound: no current frame until the next one is read.
  const QueltoFrameMeta rewound = quelto_playback_frame_meta(&playback);
  EXPECT_EQ(rewound.n_points, 0u);
  EXPECT_EQ(rewound.frame_index, 0u);
  EXPECT_EQ(rewound.timestamp_seconds, 0);
  // Preset to 1, so the call must write the 0.
  std::uint64_t rewound_ns = 1;
  EXPECT_TRUE(quelto_playback_current_frame_timestamp(&playback, &rewound_ns));
  EXPECT_EQ(rewound_ns, 0u);
  EXPECT_EQ(quelto_playback_next_frame(&playback), 1);
  std::uint64_t time_ns = 0;
  EXPECT_TRUE(quelto_playback_current_frame_timestamp(&playback, &time_ns));
  EXPECT_EQ(time_ns, 1'700'000'000'999'999'999u);

  QueltoPlaybackHandle* none = nullptr;
  // A null handle and a null address both give -2.
  EXPECT_EQ(quelto_playback_next_frame(&none), -2);
  EXPECT_EQ(quelto_playback_next_frame(nullptr), -2);
  EXPECT_FALSE(quelto_playback_reset(&none));
  // A null output pointer makes the query fail.
  EXPECT_FALSE(quelto_playback_current_frame_index(&playback, nullptr));
  EXPECT_EQ(quelto_playback_frame_meta(&none).n_points, 0u);
  quelto_playback_free(playback);
  // free accepts a null handle.
  quelto_playback_free(nullptr);
}

TEST(RecorderC, RecordsMetaAndPointsAndReportsEveryStatus) {
  TempDir dir;
  char error[512];
  // A null path is refused with a message in the buffer, and no handle is returned.
  EXPECT_EQ(quelto_recorder_create(nullptr, false, false, 0, 0, 0, 0, 0, 0, error, sizeof error), nullptr);
  EXPECT_STREQ(error, "Output path is null or not valid UTF-8");
  // Config validation refuses any extension but .qlto.
  EXPECT_EQ(quelto_recorder_create(dir.file("x.txt").c_str(), false, false, 0, 0, 0, 0, 0, 0, error, sizeof error),
            nullptr);
  EXPECT_STREQ(error, "RecorderConfig validation failed:\n - Invalid file extension '.txt'. Only '.qlto' is supported");

  const std::string path = dir.file("c.qlto");
  QueltoRecorderHandle* recorder =
      quelto_recorder_create(path.c_str(), false, false, 2, 0, 0, 3, 0, 0, error, sizeof error);
  ASSERT_NE(recorder, nullptr) << error;
  const auto frame = varied_frames()[0];
  const QueltoFrameMeta meta = quelto_types::to_c_meta(frame.meta(), frame.n_points());
  const auto* points = reinterpret_cast<const PointDataV1*>(frame.points().data());
  EXPECT_EQ(quelto_recorder_record_frame(&recorder, &meta, points), 0);
  EXPECT_EQ(quelto_recorder_record_frame(&recorder, &meta, points), 0);
  EXPECT_EQ(quelto_recorder_record_frame(&recorder, &meta, points), 2);  // split into file 1, then the total limit
  // A null points pointer or a null handle gives -2, as in playback.
  EXPECT_EQ(quelto_recorder_record_frame(&recorder, &meta, nullptr), -2);
  EXPECT_EQ(quelto_recorder_record_frame(nullptr, &meta, points), -2);
  // Failed calls record nothing, so three frames are counted.
  EXPECT_EQ(quelto_recorder_frames_recorded(&recorder), 3);
  // split_count is 2 while the current file is c.001.qlto.
  EXPECT_EQ(quelto_recorder_split_count(&recorder), 2);
  EXPECT_EQ(quelto_recorder_frames_recorded(nullptr), -1);
  char current[512];
  // current_file_path returns the length of the path it copies.
  EXPECT_EQ(quelto_recorder_current_file_path(&recorder, current, sizeof current), dir.file("c.001.qlto").size());
  EXPECT_EQ(std::string(current), dir.file("c.001.qlto"));
  // finalize takes the handle itself rather than its address, and returns false for null.
  EXPECT_TRUE(quelto_recorder_finalize(recorder));
  EXPECT_FALSE(quelto_recorder_finalize(nullptr));
}

TEST(RecorderC, AFrameTooLargeForOneEntryFailsBeforeAnythingIsAllocated) {
  TempDir dir;
  const std::string path = dir.file("huge.qlto");
  char error[512];
  QueltoRecorderHandle* recorder =
      quelto_recorder_create(path.c_str(), false, true, 0, 0, 0, 0, 0, 0, error, sizeof error);
  ASSERT_NE(recorder, nullptr) << error;
  const auto frame = varied_frames()[0];
  QueltoFrameMeta meta = quelto_types::to_c_meta(frame.meta(), frame.n_points());
  const auto* points = reinterpret_cast<const PointDataV1*>(frame.points().data());
  // The points are never read: the count alone is refused.
  for (const std::uint64_t n_points :
       {std::numeric_limits<std::uint64_t>::max(), std::numeric_limits<std::uint64_t>::max() / 36 + 1,
        std::uint64_t{1} << 40, quelto_recorder::kMaxFramePoints + 1}) {
    // These counts overflow 36 × n in 64 bits, sit one past that point, reach 2^40, or sit one
    // past kMaxFramePoints. Each is refused with -1.
    meta.n_points = n_points;
    EXPECT_EQ(quelto_recorder_record_frame(&recorder, &meta, points), -1) << n_points;
  }
  // The message gives the frame number, the count, and the entry's limit. 180 + 36 × 1864130 =
  // 67108860 bytes is the most that fits in 64 MiB.
  EXPECT_EQ(quelto_recorder::check_frame_points(std::numeric_limits<std::uint64_t>::max(), 1000).error().to_string(),
            "Cannot record frame 1000: its 18446744073709551615 points exceed the 1864130 one .qlto entry holds");
  meta.n_points = frame.n_points();
  // The same handle still records a normal frame after the refusals, and playback finds exactly
  // that one frame.
  EXPECT_EQ(quelto_recorder_record_frame(&recorder, &meta, points), 0);
  EXPECT_EQ(quelto_recorder_frames_recorded(&recorder), 1);
  EXPECT_TRUE(quelto_recorder_finalize(recorder));
  QueltoPlaybackBase playback(true);
  ASSERT_TRUE(playback.open_file(path));
  EXPECT_TRUE(playback.next_frame().has_value());
  EXPECT_EQ(playback.next_frame().error().kind, FrameReadErrorKind::EndOfFile);
}

TEST(PlaybackC, AllocationFailuresBecomeFailureValues) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // Skipped under address or thread sanitizers.
  GTEST_SKIP() << "the sanitizer reserves more address space than the limit leaves";
#endif
  // A frame of the most points an entry holds, as a sparse file: playing it
  // back, or recording that many points from C, needs a 64 MiB allocation
  // that the child's address-space limit refuses.
  TempDir dir;
  const std::string path = dir.file("largest.qlto");
  // The largest frame payload: 180 bytes plus 36 for each point.
  const std::uint32_t payload = 180 + 36 * quelto_recorder::kMaxFramePoints;
  {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    auto writer = std::move(*recording_utils::LogWriter::create(std::move(*recording_utils::LogFile::adopt(fd, "wb")),
                                                                recording_utils::ContentProfile::Unspecified));
    ASSERT_TRUE(std::move(writer).finalize());
    // One point-frame header claiming that whole payload.
    const recording_utils::PayloadHeader header(1, 0, 0, payload, 0x0101);
    const int out = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    // Writing the header at byte 40, then extending with ftruncate, leaves the payload as a hole.
    ASSERT_EQ(::pwrite(out, header.bytes.data(), 24, 40), 24);
    ASSERT_EQ(::ftruncate(out, 40 + 24 + payload), 0);
    ::close(out);
  }
  const std::string output = dir.file("out.qlto");
  // run_in_child keeps the address-space limit out of the test process. The vector the lambda
  // returns comes back as outcome.reports.
  const auto outcome = test_support::run_in_child([&] {
    // The handles, the open and the source mapping all need memory, so they come before the limit.
    QueltoPlaybackHandle* playback = quelto_playback_create(true);
    char error[512];
    QueltoRecorderHandle* recorder =
        quelto_recorder_create(output.c_str(), false, true, 0, 0, 0, 0, 0, 0, error, sizeof error);
    const bool opened = quelto_playback_open_file(&playback, path.c_str(), error, sizeof error);
    // Never touched: the copy of the points is refused before it is made.
    void* source =
        ::mmap(nullptr, 36 * quelto_recorder::kMaxFramePoints, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // A zeroed meta with only the point count set.
    QueltoFrameMeta meta{};
    meta.n_points = quelto_recorder::kMaxFramePoints;

    // Growth beyond 32 MiB is refused from here on, so both 64 MiB allocations fail.
    test_support::limit_address_space_growth(32 << 20);
    // Elements of a braced list are evaluated left to right, so the calls run in the order shown.
    std::vector<std::int64_t> reports = {
        opened, quelto_playback_next_frame(&playback),
        quelto_recorder_record_frame(&recorder, &meta, static_cast<PointDataV1*>(source))};
    // Read after the failed record, so it must still be 0.
    reports.push_back(quelto_recorder_frames_recorded(&recorder));
    return reports;
  });
  ASSERT_TRUE(outcome.exited_cleanly()) << outcome.wait_status;
  // open succeeds, next_frame and record_frame each give -1, and no frame is counted.
  EXPECT_EQ(outcome.reports, (std::vector<std::int64_t>{1, -1, -1, 0}));
}

}  // namespace
}  // namespace quelto::quelto_playback_base
