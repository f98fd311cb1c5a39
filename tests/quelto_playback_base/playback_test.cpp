#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "frame_utils/test_frame.h"
#include "logging_utils/log_capture.h"
#include "quelto.h"
#include "quelto_playback_base/playback_pacer.h"
#include "quelto_playback_base/quelto_playback_base.h"
#include "quelto_recorder/quelto_recorder.h"
#include "quelto_types/c_records.h"
#include "quelto_types/file_format.h"
#include "recording_utils/log_writer.h"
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
  for (std::uint32_t i = 0; i < 4; ++i) {
    frame_utils::TestFrameParams params;
    params.frame_index = 1000 + i;
    params.timestamp_seconds = 1'700'000'000 + i;
    params.timestamp_nanoseconds = 999'999'999 - static_cast<std::int32_t>(i);
    params.elevations = 8;
    params.azimuths = 20;
    params.drop_center = true;
    QueltoFrame frame = *frame_utils::generate_test_frame(params);
    if (i % 2 == 1) {
      frame = QueltoFrame::stateless({frame.points().begin(), frame.points().end()}, quelto_types::ProductId::Stelor30,
                                     5, params.timestamp_seconds, params.timestamp_nanoseconds, params.frame_index);
    } else {
      frame.edit_in_place([&](quelto_types::FrameMeta& meta, auto&) {
        meta.host_state.set_dropped_ramps(static_cast<std::uint16_t>(3 * i));
        meta.host_state.set_state_age_frames(
            quelto_types::state_age_frames(meta.frame_index, meta.sensor_state.total_frame_count()));
      });
    }
    frames.push_back(std::move(frame));
  }
  return frames;
}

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

  QueltoPlaybackBase playback(true);
  ASSERT_TRUE(playback.open_file(path));
  EXPECT_EQ(playback.api_version_text(), "1.0.1");
  for (const QueltoFrame& expected : frames) {
    const auto played = playback.next_frame();
    ASSERT_TRUE(played.has_value());
    const QueltoFrame& frame = **played;
    EXPECT_EQ(frame.meta().sensor_state, expected.meta().sensor_state);
    EXPECT_EQ(frame.meta().host_state, expected.meta().host_state);
    EXPECT_EQ(frame.meta().provenance, expected.meta().provenance);
    EXPECT_EQ(frame.timestamp_seconds(), expected.timestamp_seconds());
    EXPECT_EQ(frame.timestamp_nanoseconds(), expected.timestamp_nanoseconds());
    EXPECT_EQ(frame.frame_index(), expected.frame_index());
    EXPECT_TRUE(std::ranges::equal(frame.points(), expected.points()));
  }
  EXPECT_EQ(playback.next_frame().error().kind, FrameReadErrorKind::EndOfFile);
}

TEST(Playback, InvalidPointsAreDroppedUnlessKept) {
  TempDir dir;
  const auto path = dir.file("dropped.qlto");
  const auto frames = varied_frames();
  record(path, frames);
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
  record(path, {frames[0], frames[1], frames[2]});
  QueltoPlaybackBase playback(true);
  EXPECT_FALSE(playback.reset().has_value());
  EXPECT_EQ(playback.next_frame().error().debug_text(), "IOError(\"No file is open\")");
  ASSERT_TRUE(playback.open_file(path));
  EXPECT_EQ(playback.frame_index(), 0u);
  ASSERT_TRUE(playback.next_frame());
  EXPECT_EQ(playback.frame_index(), 0u);
  EXPECT_EQ(playback.frame_time_ns(), 1'700'000'000'999'999'999u);
  ASSERT_TRUE(playback.next_frame());
  EXPECT_EQ(playback.frame_index(), 1u);
  ASSERT_TRUE(playback.next_frame());
  for (int i = 0; i < 2; ++i) EXPECT_EQ(playback.next_frame().error().kind, FrameReadErrorKind::EndOfFile);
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
  test_support::write_file(dir.file("bad.qlto"), {'N', 'O', 'P', 'E', 32, 0, 0, 0});
  const auto refused = playback.open_file(dir.file("bad.qlto"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().to_string(), "\"" + dir.file("bad.qlto") + "\" is not a .qlto log (bad signature)");
  EXPECT_FALSE(playback.open_file(dir.file("missing.qlto")).has_value());
  EXPECT_TRUE(playback.is_open());
  EXPECT_EQ(playback.frames_delivered(), 1u);
  EXPECT_TRUE(playback.next_frame().has_value());
}

// A log of `entries`, finalized unless the writer is to "crash" first.
void write_log(const std::string& path, recording_utils::ContentProfile profile,
               const std::vector<std::pair<std::uint16_t, std::vector<std::uint8_t>>>& entries, bool finalize = true) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  auto writer =
      std::move(*recording_utils::LogWriter::create(std::move(*recording_utils::LogFile::adopt(fd, "wb")), profile));
  for (const auto& [format, payload] : entries) ASSERT_TRUE(writer.write_entry(0, 0, format, payload));
  if (finalize) {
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
    write_log(path, c.profile, {});
    QueltoPlaybackBase playback(true);
    const auto opened = playback.open_file(path);
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().to_string(), c.error);
  }
  // Unspecified (here: never finalized) opens whatever the entries; sensor
  // states alone end at once.
  std::vector<std::uint8_t> state;
  quelto_types::encode_sensor_state(quelto_types::SensorStateRawV1{}, state);
  write_log(path, ContentProfile::Unspecified, {{0x0501, state}, {0x0501, state}}, false);
  QueltoPlaybackBase playback(true);
  ASSERT_TRUE(playback.open_file(path));
  EXPECT_EQ(playback.next_frame().error().kind, FrameReadErrorKind::EndOfFile);
}

TEST(Playback, ALegacyRecordingIsRefusedWithTheMigrationCommand) {
  TempDir dir;
  const auto path = dir.file("old.qlto");
  std::vector<std::uint8_t> legacy = {'Q', 'L', 'T', 'O', 28, 0, 0, 0};
  legacy.resize(8 + 28 + 26, 0);
  test_support::write_file(path, legacy);
  QueltoPlaybackBase playback(true);
  const auto refused = playback.open_file(path);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().to_string().starts_with("\"" + path + "\" is a pre-v1.0.0 recording"));
}

TEST(Playback, APartialTrailingPointIsWarnedAboutOncePerFile) {
  TempDir dir;
  const auto path = dir.file("partial.qlto");
  std::vector<std::uint8_t> payload;
  quelto_types::encode_point_frame(varied_frames()[0], payload);
  payload.resize(180 + 36 + 4);  // one point and four stray bytes
  write_log(path, recording_utils::ContentProfile::Unspecified, {{0x0101, payload}, {0x0101, payload}});
  logging_utils::LogCapture capture;
  QueltoPlaybackBase playback(true);
  ASSERT_TRUE(playback.open_file(path));
  EXPECT_EQ((*playback.next_frame())->n_points(), 1u);
  EXPECT_EQ((*playback.next_frame())->n_points(), 1u);
  EXPECT_EQ(capture.count(Level::Warn, "A point-frame entry's data_size leaves a partial trailing point"), 1u);
}

TEST(Playback, FilesBeyondFourGibibytesPlay) {
  TempDir dir;
  const auto path = dir.file("huge.qlto");
  // 65 skipped peaks entries of 64 MiB, left as holes in a sparse file, then one frame.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  auto writer = std::move(*recording_utils::LogWriter::create(std::move(*recording_utils::LogFile::adopt(fd, "wb")),
                                                              recording_utils::ContentProfile::Unspecified));
  ASSERT_TRUE(std::move(writer).finalize());
  std::uint64_t offset = recording_utils::kFileStartSize;
  const int out = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  for (std::uint32_t i = 0; i < 65; ++i) {
    const recording_utils::PayloadHeader header(0, 0, i, recording_utils::kMaxEntryPayload, 0x0401);
    ASSERT_EQ(::pwrite(out, header.bytes.data(), header.bytes.size(), static_cast<off_t>(offset)), 24);
    offset += 24 + recording_utils::kMaxEntryPayload;
  }
  const QueltoFrame frame = varied_frames()[0];
  std::vector<std::uint8_t> payload;
  quelto_types::encode_point_frame(frame, payload);
  const recording_utils::PayloadHeader header(1, 2, 65, static_cast<std::uint32_t>(payload.size()), 0x0101);
  ASSERT_EQ(::pwrite(out, header.bytes.data(), 24, static_cast<off_t>(offset)), 24);
  ASSERT_EQ(::pwrite(out, payload.data(), payload.size(), static_cast<off_t>(offset + 24)),
            static_cast<ssize_t>(payload.size()));
  ::close(out);
  ASSERT_GT(offset, std::uint64_t{4} << 30);

  QueltoPlaybackBase playback(true);
  ASSERT_TRUE(playback.open_file(path));
  const auto played = playback.next_frame();
  ASSERT_TRUE(played.has_value()) << played.error().debug_text();
  EXPECT_TRUE(std::ranges::equal((*played)->points(), frame.points()));
  EXPECT_EQ(playback.next_frame().error().kind, FrameReadErrorKind::EndOfFile);
}

TEST(PlaybackPacer, WaitsForEachFrameAtTheRate) {
  PlaybackPacer::Clock::time_point now{};
  std::vector<std::chrono::nanoseconds> sleeps;
  PlaybackPacer pacer(
      2.0, [&] { return now; },
      [&](std::chrono::nanoseconds duration) {
        sleeps.push_back(duration);
        now += duration;
      });
  const std::uint64_t start = 1'700'000'000'000'000'000;
  for (std::uint64_t frame = 0; frame < 5; ++frame) pacer.pace(start + frame * 100'000'000);  // 10 fps
  ASSERT_EQ(sleeps.size(), 4u);                                                               // the first frame anchors
  for (const auto sleep : sleeps) EXPECT_NEAR(static_cast<double>(sleep.count()), 50e6, 1e3);

  // A late consumer does not wait; frames before the anchor do not either.
  now += std::chrono::seconds(1);
  pacer.pace(start + 500'000'000);
  pacer.pace(start);
  EXPECT_EQ(sleeps.size(), 4u);
  pacer.clear_anchor();
  pacer.pace(start + 10'000'000'000);
  pacer.pace(start + 10'100'000'000);
  EXPECT_EQ(sleeps.size(), 5u);
}

TEST(PlaybackPacer, RatesBelowTheFloorPlayUnpaced) {
  logging_utils::LogCapture capture;
  EXPECT_EQ(PlaybackPacer::pacing_rate(std::nullopt), std::nullopt);
  EXPECT_EQ(PlaybackPacer::pacing_rate(0.0), std::nullopt);
  EXPECT_EQ(capture.records().size(), 0u);
  EXPECT_EQ(PlaybackPacer::pacing_rate(0.001), 0.001);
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
  QueltoPlaybackHandle* playback = quelto_playback_create(true);
  char error[256];
  EXPECT_FALSE(quelto_playback_open_file(nullptr, path.c_str(), error, sizeof error));
  EXPECT_STREQ(error, "Invalid playback instance");
  EXPECT_FALSE(quelto_playback_open_file(&playback, nullptr, error, sizeof error));
  EXPECT_STREQ(error, "File path is null or not valid UTF-8");
  PointDataV1 points[200];
  EXPECT_EQ(quelto_playback_frame_points(&playback, points, 200), -1);  // nothing read yet
  EXPECT_EQ(quelto_playback_frame_points(&playback, points, 0), 0);
  ASSERT_TRUE(quelto_playback_open_file(&playback, path.c_str(), error, sizeof error));
  char version[8];
  EXPECT_TRUE(quelto_playback_api_version(&playback, version, sizeof version));
  EXPECT_STREQ(version, "1.0.1");
  EXPECT_FALSE(quelto_playback_api_version(&playback, version, 3));

  for (const QueltoFrame& expected : frames) {
    ASSERT_EQ(quelto_playback_next_frame(&playback), 1);
    const QueltoFrameMeta meta = quelto_playback_frame_meta(&playback);
    EXPECT_EQ(meta.frame_index, expected.frame_index());
    EXPECT_EQ(meta.n_points, expected.n_points());
    EXPECT_EQ(quelto_playback_frame_points(&playback, points, 200), static_cast<int64_t>(expected.n_points()));
    EXPECT_EQ(std::memcmp(points, expected.points().data(), expected.n_points() * 36), 0);
  }
  EXPECT_EQ(quelto_playback_next_frame(&playback), 0);
  EXPECT_EQ(quelto_playback_next_frame(&playback), 0);
  std::uint64_t index = 0;
  EXPECT_TRUE(quelto_playback_current_frame_index(&playback, &index));
  EXPECT_EQ(index, frames.size() - 1);
  EXPECT_TRUE(quelto_playback_reset(&playback));
  EXPECT_EQ(quelto_playback_next_frame(&playback), 1);
  std::uint64_t time_ns = 0;
  EXPECT_TRUE(quelto_playback_current_frame_timestamp(&playback, &time_ns));
  EXPECT_EQ(time_ns, 1'700'000'000'999'999'999u);

  QueltoPlaybackHandle* none = nullptr;
  EXPECT_EQ(quelto_playback_next_frame(&none), -2);
  EXPECT_EQ(quelto_playback_next_frame(nullptr), -2);
  EXPECT_FALSE(quelto_playback_reset(&none));
  EXPECT_FALSE(quelto_playback_current_frame_index(&playback, nullptr));
  EXPECT_EQ(quelto_playback_frame_meta(&none).n_points, 0u);
  quelto_playback_free(playback);
  quelto_playback_free(nullptr);
}

TEST(RecorderC, RecordsMetaAndPointsAndReportsEveryStatus) {
  TempDir dir;
  char error[512];
  EXPECT_EQ(quelto_recorder_create(nullptr, false, false, 0, 0, 0, 0, 0, 0, error, sizeof error), nullptr);
  EXPECT_STREQ(error, "Output path is null or not valid UTF-8");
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
  EXPECT_EQ(quelto_recorder_record_frame(&recorder, &meta, nullptr), -2);
  EXPECT_EQ(quelto_recorder_record_frame(nullptr, &meta, points), -2);
  EXPECT_EQ(quelto_recorder_frames_recorded(&recorder), 3);
  EXPECT_EQ(quelto_recorder_split_count(&recorder), 2);
  EXPECT_EQ(quelto_recorder_frames_recorded(nullptr), -1);
  char current[512];
  EXPECT_EQ(quelto_recorder_current_file_path(&recorder, current, sizeof current), dir.file("c.001.qlto").size());
  EXPECT_EQ(std::string(current), dir.file("c.001.qlto"));
  EXPECT_TRUE(quelto_recorder_finalize(recorder));
  EXPECT_FALSE(quelto_recorder_finalize(nullptr));
}

}  // namespace
}  // namespace quelto::quelto_playback_base
