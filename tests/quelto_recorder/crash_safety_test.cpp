// Recordings that end badly: a recording process killed at random moments,
// and recordings damaged afterwards. Either way, what was written stays
// playable, and nothing in a damaged file can crash, hang or exhaust memory
// in playback.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <thread>

#include "frame_utils/test_frame.h"
#include "quelto_playback_base/quelto_playback_base.h"
#include "quelto_recorder/quelto_recorder.h"
#include "support/child_process.h"
#include "support/recording.h"
#include "support/temp_dir.h"

namespace quelto::quelto_recorder {
namespace {

using quelto_playback_base::FrameReadErrorKind;
using quelto_playback_base::QueltoPlaybackBase;
using quelto_types::QueltoFrame;
using test_support::TempDir;

std::vector<QueltoFrame> distinct_frames(std::size_t count, std::uint64_t elevations, std::uint64_t azimuths) {
  std::vector<QueltoFrame> frames;
  for (std::uint32_t i = 0; i < count; ++i) {
    frame_utils::TestFrameParams params;
    params.frame_index = 100 + i;
    params.timestamp_seconds = 1'700'000'000 + i;
    params.elevations = elevations;
    params.azimuths = azimuths;
    params.range_m = 5.0f + static_cast<float>(i);
    params.drop_center = i % 2 == 1;
    frames.push_back(*frame_utils::generate_test_frame(params));
  }
  return frames;
}

bool same_frame(const QueltoFrame& played, const QueltoFrame& recorded) {
  return played.frame_index() == recorded.frame_index() && played.timestamp_seconds() == recorded.timestamp_seconds() &&
         std::equal(played.points().begin(), played.points().end(), recorded.points().begin(), recorded.points().end());
}

// How a playback of a file went.
struct Played {
  bool opened = false;
  bool error_named = false;  // a failed open says why
  std::size_t frames = 0;
  std::size_t leading_frames_as_recorded = 0;
  bool ended_cleanly = false;  // at the end of the recording, within one read per entry header
};

// `recorded[i % recorded.size()]` is what the i-th frame of the file was.
Played play(const std::string& path, std::size_t file_size, const std::vector<QueltoFrame>& recorded) {
  Played played;
  QueltoPlaybackBase playback(true);
  const auto opened = playback.open_file(path);
  played.opened = opened.has_value();
  if (!opened) {
    played.error_named = !opened.error().to_string().empty();
    return played;
  }
  bool as_recorded = true;
  for (std::size_t call = 0; call <= file_size / 24 + 1; ++call) {
    const auto next = playback.next_frame();
    if (!next) {
      played.ended_cleanly = next.error().kind == FrameReadErrorKind::EndOfFile;
      return played;
    }
    as_recorded = as_recorded && same_frame(**next, recorded[played.frames % recorded.size()]);
    ++played.frames;
    if (as_recorded) played.leading_frames_as_recorded = played.frames;
  }
  return played;
}

// Kills a recording child at random moments: after a random number of frames
// it reported recorded, and a random spell longer. Every frame reported
// recorded (flushed before record_frame returned) must play back as it was
// recorded, at most the one frame in flight besides; the torn rest ends the
// playback as the end of the recording.
TEST(CrashSafety, ARecordingKilledAtRandomPlaysEveryFrameItWrote) {
  constexpr int kTrials = 24;
  constexpr std::int64_t kMaxFrames = 200;  // bounds a child that is never killed
  const auto frames = distinct_frames(4, 40, 100);
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE(testing::Message() << "seed " << seed);
  std::mt19937 random(seed);
  TempDir dir;
  int torn = 0;
  std::int64_t recovered = 0;
  std::int64_t reported_total = 0;
  for (int trial = 0; trial < kTrials; ++trial) {
    SCOPED_TRACE(testing::Message() << "trial " << trial);
    const std::string path = dir.file("trial" + std::to_string(trial) + ".qlto");
    const std::int64_t kill_after = std::uniform_int_distribution<std::int64_t>(0, 8)(random);
    const auto spell = std::chrono::microseconds(std::uniform_int_distribution<int>(0, 3000)(random));

    test_support::ReportingChild child([&](const auto& report) {
      auto recorder = std::move(*QueltoRecorder::create(test_support::single_file_config(path)));
      report(0);
      for (std::int64_t i = 1; i <= kMaxFrames; ++i) {
        if (!recorder->record_frame(frames[(i - 1) % frames.size()])) return;
        report(i);
      }
      // A parent starved past its spell still finds the child to kill.
      for (;;) ::pause();
    });
    std::int64_t reported = -1;
    while (reported < kill_after) {
      const auto next = child.next_report();
      ASSERT_TRUE(next.has_value()) << "the child ended before it was killed";
      reported = *next;
    }
    std::this_thread::sleep_for(spell);
    const int status = child.kill_and_wait(SIGKILL);
    while (const auto next = child.next_report()) reported = *next;
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "wait status " << status;

    const auto bytes = test_support::read_file(path);
    const auto file = test_support::read_independently(bytes);
    ASSERT_TRUE(file.framed);
    const auto complete = static_cast<std::int64_t>(file.entry_ends.size());
    EXPECT_GE(complete, reported);
    EXPECT_LE(complete, reported + 1);
    const Played played = play(path, bytes.size(), frames);
    ASSERT_TRUE(played.opened);
    EXPECT_TRUE(played.ended_cleanly);
    EXPECT_EQ(played.frames, static_cast<std::size_t>(complete));
    EXPECT_EQ(played.leading_frames_as_recorded, played.frames);
    torn += !file.ends_after_last_entry;
    recovered += complete;
    reported_total += reported;
    std::filesystem::remove(path);
  }
  std::printf("crash trials: %d kills, %d inside an entry; %lld frames reported recorded, %lld played back\n", kTrials,
              torn, static_cast<long long>(reported_total), static_cast<long long>(recovered));
}

// One damaged copy of a recording and what playback must make of it.
struct Damage {
  std::string what;
  std::vector<std::uint8_t> bytes;
  // Frames before the damage, which must play as recorded.
  std::size_t intact_frames = 0;
  // Whether it must open; none where the damage may refuse the file.
  std::optional<bool> opens;
  // For a cut: exactly the intact frames play.
  bool exact = false;
};

std::vector<Damage> damaged_copies(const std::vector<std::uint8_t>& original) {
  using stelor_interface_contract::store_le;
  const auto entries = test_support::read_independently(original).entry_ends;
  // Entries wholly before `offset`.
  const auto entries_before = [&](std::size_t offset) {
    return static_cast<std::size_t>(std::upper_bound(entries.begin(), entries.end(), offset) - entries.begin());
  };
  std::vector<Damage> copies;
  for (std::size_t length = 0; length <= original.size(); length += 9) {
    copies.push_back({"cut at " + std::to_string(length),
                      {original.begin(), original.begin() + static_cast<std::ptrdiff_t>(length)},
                      entries_before(length),
                      length >= 40,
                      true});
  }
  for (std::size_t at = 0; at < original.size(); at += 5) {
    auto bytes = original;
    bytes[at] ^= 0xff;
    copies.push_back({"byte flipped at " + std::to_string(at), bytes, entries_before(at),
                      at >= 40 ? std::optional(true) : std::nullopt});
  }
  const std::uint32_t absurd_sizes[] = {0, 3, 179, 180, 183, 184, 0x03ffffff, 0x04000000, 0x04000001, 0xffffffff};
  for (std::size_t entry = 0; entry < entries.size(); ++entry) {
    const std::size_t header = entry == 0 ? 40 : entries[entry - 1];
    for (const std::uint32_t size : absurd_sizes) {
      auto bytes = original;
      store_le(&bytes[header + 16], size);
      copies.push_back({"entry " + std::to_string(entry) + " of size " + std::to_string(size), bytes, entry, true});
    }
  }
  for (const std::uint32_t size : {0u, 8u, 27u, 28u, 31u, 33u, 4096u, 4097u, 0x7fffffffu, 0xffffffffu}) {
    auto bytes = original;
    store_le(&bytes[4], size);
    copies.push_back({"file header of size " + std::to_string(size), bytes, 0, std::nullopt});
  }
  return copies;
}

TEST(CrashSafety, DamagedRecordingsOpenWithAnErrorOrPlayTheirReadableFrames) {
  TempDir dir;
  const std::string path = dir.file("original.qlto");
  const auto frames = distinct_frames(4, 2, 3);
  {
    auto recorder = std::move(*QueltoRecorder::create(test_support::single_file_config(path)));
    for (const auto& frame : frames) ASSERT_TRUE(recorder->record_frame(frame));
    ASSERT_TRUE(recorder->finalize());
  }
  const auto copies = damaged_copies(test_support::read_file(path));
  ASSERT_GT(copies.size(), 500u);
  // Played in a child whose address space may grow by less than one
  // largest entry (64 MiB): an allocation that size ends the child.
  const std::string damaged = dir.file("damaged.qlto");
  const auto outcome = test_support::run_in_child([&] {
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    test_support::limit_address_space_growth(48 << 20);
#endif
    std::vector<std::int64_t> reports;
    for (const Damage& copy : copies) {
      test_support::write_file(damaged, copy.bytes);
      const Played played = play(damaged, copy.bytes.size(), frames);
      reports.insert(reports.end(),
                     {played.opened, played.error_named, static_cast<std::int64_t>(played.frames),
                      static_cast<std::int64_t>(played.leading_frames_as_recorded), played.ended_cleanly});
    }
    return reports;
  });
  ASSERT_TRUE(outcome.exited_cleanly()) << "wait status " << outcome.wait_status;
  ASSERT_EQ(outcome.reports.size(), 5 * copies.size());
  for (std::size_t i = 0; i < copies.size(); ++i) {
    const Damage& copy = copies[i];
    SCOPED_TRACE(copy.what);
    const auto* report = &outcome.reports[5 * i];
    const bool opened = report[0] != 0;
    if (copy.opens) {
      EXPECT_EQ(opened, *copy.opens);
    }
    if (!opened) {
      EXPECT_TRUE(report[1]) << "a refused file says why";
      continue;
    }
    EXPECT_TRUE(report[4]) << "playback ends at the end of the recording";
    EXPECT_GE(report[3], static_cast<std::int64_t>(copy.intact_frames));
    if (copy.exact) {
      EXPECT_EQ(report[2], static_cast<std::int64_t>(copy.intact_frames));
    }
    // Every frame entry takes at least its header and fixed block.
    EXPECT_LE(report[2], static_cast<std::int64_t>(copy.bytes.size() / (24 + 180)));
  }
}

}  // namespace
}  // namespace quelto::quelto_recorder
