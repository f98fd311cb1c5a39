#include "stelor_pipeline/peak_sequencer.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "logging_utils/log_capture.h"
#include "stelor_dsp/dsp_constants.h"

namespace quelto::stelor_pipeline {
namespace {

using logging_utils::Level;
using stelor_interface_contract::PeaksMessage;
using stelor_interface_contract::SdlState;

// Drives a sequencer with a scripted stream and describes its output
// compactly: "B12" a block of ramps 12/13, "B40u" up half only, "B45d" down
// half only, "G1" a gap, "E7/4" the end of frame 7 with 4 ramps dropped.
class SequencerScript : public ::testing::Test {
 protected:
  std::vector<std::string> heartbeat(std::uint64_t frame, std::uint32_t ramps_per_frame,
                                     SdlState sdl_state = SdlState::PointCloud) {
    state_.counters.total_frame_count = frame;
    state_.peaks_per_frame = ramps_per_frame;
    state_.sdl.state = sdl_state;
    return describe(sequencer_->process(quelto_types::SensorStateRawV1{}, state_, params_));
  }
  std::vector<std::string> ramp(std::uint16_t counter, std::uint8_t direction) {
    PeaksMessage peaks;
    peaks.set_ramp_counter(counter);
    peaks.set_chirp_direction(direction);
    peaks.set_line_index(static_cast<std::uint8_t>((counter / 2) % 16));
    return describe(sequencer_->process(peaks, state_, params_));
  }
  // Ramps first..last, alternating up and down by counter parity.
  std::vector<std::string> ramps(std::uint16_t first, std::uint16_t last) {
    std::vector<std::string> all;
    for (std::uint32_t counter = first; counter <= last; ++counter) {
      for (auto& item : ramp(static_cast<std::uint16_t>(counter), counter % 2)) all.push_back(std::move(item));
    }
    return all;
  }
  static std::vector<std::string> describe(const StageOutput& output) {
    std::vector<std::string> items;
    for (const auto& message : output) {
      if (const auto* block = std::get_if<stelor_dsp::PeakPairBlock>(&message)) {
        const char* halves = block->up_message && block->down_message ? "" : block->up_message ? "u" : "d";
        items.push_back(fmt::format(
            "B{}{}", block->up_message ? block->up_message->ramp_counter() : block->down_message->ramp_counter(),
            halves));
        last_block_ = *block;
      } else if (const auto* gap = std::get_if<Gap>(&message)) {
        items.push_back(fmt::format("G{}", gap->missing_pairs));
      } else if (const auto* end = std::get_if<EndOfFrame>(&message)) {
        items.push_back(fmt::format("E{}/{}", end->frame_index, end->dropped_ramps));
      }
    }
    return items;
  }
  // The frame ends among `items`.
  static std::vector<std::string> ends_of(std::vector<std::string> items) {
    std::erase_if(items, [](const auto& s) { return s[0] != 'E'; });
    return items;
  }
  static std::size_t count_prefix(const std::vector<std::string>& items, char prefix) {
    return static_cast<std::size_t>(
        std::count_if(items.begin(), items.end(), [&](const auto& s) { return s[0] == prefix; }));
  }

  inline static stelor_dsp::PeakPairBlock last_block_;
  quelto_types::SensorState state_;
  stelor_dsp::DspParams params_;
  logging_utils::LogCapture capture_;
  std::unique_ptr<PeakSequencer> sequencer_ = std::make_unique<PeakSequencer>();
};

using Items = std::vector<std::string>;

TEST_F(SequencerScript, CleanFramesEndAtTheAnnouncedMaximum) {
  EXPECT_TRUE(heartbeat(10, 64).empty());
  EXPECT_EQ(capture_.count(Level::Info, "Received first heartbeat - starting point processing"), 1u);
  const Items frame = ramps(0, 63);
  ASSERT_EQ(frame.size(), 33u);
  EXPECT_EQ(frame.front(), "B0");
  EXPECT_EQ(frame[31], "B62");
  EXPECT_EQ(frame.back(), "E10/0");
  EXPECT_EQ(sequencer_->counters().ramps_received, 63u);

  EXPECT_TRUE(ramp(0, 0).empty());  // accounted with gap 0, no rollover frame end
  EXPECT_EQ(sequencer_->counters().ramps_received, 64u);
  EXPECT_EQ(ramp(1, 1), Items{"B0"});
  EXPECT_EQ(sequencer_->frame_index(), 11u);
  EXPECT_EQ(sequencer_->counters().ramps_dropped, 0u);
}

TEST_F(SequencerScript, AGapInsideAPairLeavesTwoHalfBlocksAndAGap) {
  heartbeat(10, 64);
  ramps(0, 39);
  EXPECT_TRUE(ramp(40, 0).empty());
  EXPECT_EQ(ramp(45, 1), (Items{"B40u", "G1", "B45d"}));
  EXPECT_EQ(last_block_.ramp_counter, 44);
  EXPECT_EQ(sequencer_->counters().ramps_dropped, 4u);
  const Items rest = ramps(46, 63);
  EXPECT_EQ(rest.back(), "E10/4");
}

TEST_F(SequencerScript, ARampLostAtTheEndOfAFrameStillEndsItAtTheMaximum) {
  heartbeat(10, 64);
  ramps(0, 61);
  EXPECT_EQ(ramp(63, 1), (Items{"B63d", "E10/1"}));
  EXPECT_TRUE(ramp(0, 0).empty());  // no second frame end by rollover
  EXPECT_EQ(ramp(1, 1), Items{"B0"});
}

TEST_F(SequencerScript, AGapBeforeAnUpRampWithAndWithoutAPendingUp) {
  struct Case {
    const char* name;
    std::uint16_t last_before_gap;  // ramps 0.. up to this one arrive first
    std::uint16_t up_after_gap;
    Items at_the_up;
  };
  const Case cases[] = {
      {"pending up 40, then up 44", 40, 44, {"B40u", "G1"}},
      {"pending up 40, then up 42", 40, 42, {"B40u"}},
      {"no pending up after 41, then up 46", 41, 46, {"G2"}},
      {"no pending up after 41, then up 44", 41, 44, {"G1"}},
  };
  for (const Case& c : cases) {
    sequencer_ = std::make_unique<PeakSequencer>();
    heartbeat(10, 64);
    ramps(0, c.last_before_gap);
    EXPECT_EQ(ramp(c.up_after_gap, 0), c.at_the_up) << c.name;
    // The up waits for its down as usual.
    EXPECT_EQ(ramp(c.up_after_gap + 1, 1), Items{fmt::format("B{}", c.up_after_gap)}) << c.name;
    EXPECT_EQ(sequencer_->counters().ramps_dropped, c.up_after_gap - c.last_before_gap - 1u) << c.name;
  }
}

TEST_F(SequencerScript, RolloverEndsAFrameAndCountsTheWrappedGap) {
  heartbeat(10, 64);
  ramps(0, 49);
  EXPECT_TRUE(ramp(50, 0).empty());
  EXPECT_EQ(ramp(3, 1), (Items{"E10/0", "G8", "B3d"}));
  EXPECT_EQ(sequencer_->counters().ramps_dropped, 16u);
  EXPECT_EQ(capture_.count(Level::Debug, "Frame boundary detected (rollover fallback): ramp 50 -> 3"), 1u);
}

TEST_F(SequencerScript, RepeatsAfterALivenessHeartbeatAreNotDuplicates) {
  heartbeat(10, 64);
  ramps(0, 10);
  heartbeat(10, 64);
  EXPECT_EQ(capture_.count(Level::Debug, "Repeated heartbeat for frame 10 in PointCloud (liveness re-emission)"), 1u);
  EXPECT_EQ(ramp(10, 0), Items{});
  EXPECT_EQ(sequencer_->counters().liveness_repeats, 1u);
  EXPECT_EQ(sequencer_->counters().duplicate_ramps, 0u);
  EXPECT_EQ(ramp(11, 1), Items{"B10"});
  EXPECT_EQ(ramp(11, 1), Items{});  // a real duplicate, no pending up left
  EXPECT_EQ(sequencer_->counters().duplicate_ramps, 1u);
  EXPECT_EQ(capture_.count(Level::Warn, "Duplicate ramp count: 11 -> 11"), 1u);
}

TEST_F(SequencerScript, ARepeatOfTheRampThatEndedTheFrameEndsNoOther) {
  for (const bool after_liveness_heartbeat : {false, true}) {
    sequencer_ = std::make_unique<PeakSequencer>();
    heartbeat(10, 64);
    EXPECT_EQ(ramps(0, 63).back(), "E10/0");
    if (after_liveness_heartbeat) heartbeat(10, 64);
    EXPECT_EQ(ramp(63, 1), Items{}) << after_liveness_heartbeat;
    EXPECT_EQ(sequencer_->counters().duplicate_ramps + sequencer_->counters().liveness_repeats, 1u);
    EXPECT_EQ(ramps(0, 63).back(), "E11/0") << after_liveness_heartbeat;
    heartbeat(12, 64);
  }
  EXPECT_EQ(capture_.count(Level::Warn, "Frame count mismatch"), 0u);
}

TEST_F(SequencerScript, ARampOvertakenInFlightIsLateNotAFrameBoundary) {
  heartbeat(10, 64);
  ramps(0, 10);
  // 11 and 12 swapped in flight: 12 first (11 counted lost), then 11.
  EXPECT_EQ(ramp(12, 0), Items{"B10u"});
  EXPECT_EQ(ramp(11, 1), Items{});
  EXPECT_EQ(sequencer_->counters().late_ramps, 1u);
  EXPECT_EQ(ramp(13, 1), Items{"B12"});
  EXPECT_EQ(ramps(14, 63).back(), "E10/1");  // the late ramp stays missing from its pair
  EXPECT_EQ(sequencer_->counters().ramps_dropped, 1u);
  heartbeat(11, 64);
  EXPECT_EQ(capture_.count(Level::Warn, "Frame count mismatch"), 0u);
}

// A frame's last ramp overtaken by the first ramps of the next frame (which
// come with the next heartbeat) arrives late; it must not look like the
// next frame running on to its end, which would cost that frame and leave
// the frame index one ahead of the sensor's from then on.
TEST_F(SequencerScript, AFramesLastRampOvertakenByTheNextFrameIsLate) {
  struct Case {
    const char* name;
    std::uint16_t next_frame_ramps;  // ramps 0.. of the next frame that arrive before it
    Items before_it;
  };
  const Case cases[] = {
      {"after the next frame's first ramp", 0, {"E10/0"}},
      {"after the next frame's first pair", 1, {"E10/0", "B0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sequencer_ = std::make_unique<PeakSequencer>();
    heartbeat(10, 64);
    ramps(0, 62);
    heartbeat(11, 64);
    EXPECT_EQ(ramps(0, c.next_frame_ramps), c.before_it);
    EXPECT_EQ(ramp(63, 1), Items{});
    EXPECT_EQ(sequencer_->counters().late_ramps, 1u);
    EXPECT_EQ(ramps(static_cast<std::uint16_t>(c.next_frame_ramps + 1), 63).back(),
              "E11/1");  // the gap the late ramp left
    EXPECT_EQ(sequencer_->counters().ramps_dropped, 1u);
    heartbeat(12, 64);
    // In step with the sensor throughout: a heartbeat that comes while a frame
    // waits for its last ramp opens the frame after it.
    EXPECT_EQ(capture_.count(Level::Warn, "Frame count mismatch"), 0u);
  }
}

TEST_F(SequencerScript, HowFarBehindARampMayArriveLate) {
  struct Case {
    const char* name;
    std::uint32_t ramps_per_frame;
    std::uint16_t last;  // ramps 0..last arrive in order first
    std::uint16_t ramp;
    bool late;
  };
  const Case cases[] = {
      {"8 behind", 64, 20, 12, true},
      {"9 behind", 64, 20, 11, true},
      {"as far behind as the reach", 256, 100, 36, true},
      {"beyond the reach: a frame boundary", 256, 100, 35, false},
      {"after the frame ended at the maximum", 64, 63, 61, true},
      {"a short frame's wrap is nearer", 8, 7, 0, false},
      {"in a short frame", 8, 5, 3, true},
  };
  for (const Case& c : cases) {
    sequencer_ = std::make_unique<PeakSequencer>();
    heartbeat(10, c.ramps_per_frame);
    ramps(0, c.last);
    const std::uint32_t frame = sequencer_->frame_index();
    const std::uint64_t dropped = sequencer_->counters().ramps_dropped;
    const Items out = ramp(c.ramp, c.ramp % 2);
    EXPECT_EQ(sequencer_->counters().late_ramps, c.late ? 1u : 0u) << c.name;
    if (c.late) {
      EXPECT_EQ(out, Items{}) << c.name;
      EXPECT_EQ(sequencer_->frame_index(), frame) << c.name;
      EXPECT_EQ(sequencer_->counters().ramps_dropped, dropped) << c.name;
    }
  }
  sequencer_.reset();
  EXPECT_EQ(capture_.count(Level::Warn, "Late ramps (overtaken in flight or replayed, not paired): 1"), 5u);
}

// Frame 10 in order, then frames 11 and 12 as the case has them arrive,
// each opened by its heartbeat (with its first ramp), then heartbeat 13.
// Users key frames by index: each of the sensor's frames ends once, under
// the sensor's index, and no heartbeat finds the count out of step.
TEST_F(SequencerScript, EachOfTheSensorsFramesEndsOnceUnderItsIndex) {
  struct Step {
    std::optional<std::uint64_t> heartbeat;  // a heartbeat for this frame, or else
    std::uint16_t first = 0;                 // ramps first..last
    std::uint16_t last = 0;
  };
  const auto hb = [](std::uint64_t frame) { return Step{frame}; };
  const auto run = [](std::uint16_t first, std::uint16_t last) { return Step{std::nullopt, first, last}; };
  const auto one = [&](std::uint16_t ramp) { return run(ramp, ramp); };
  struct Case {
    const char* name;
    std::vector<Step> frames_11_and_12;
    Items ends;
  };
  const Case cases[] = {
      {"ramp 11 held back 9 ramps",
       {hb(11), run(0, 10), run(12, 20), one(11), run(21, 63), hb(12), run(0, 63)},
       {"E10/0", "E11/1", "E12/0"}},
      {"ramp 8 held back 12 ramps",
       {hb(11), run(0, 7), run(9, 20), one(8), run(21, 63), hb(12), run(0, 63)},
       {"E10/0", "E11/1", "E12/0"}},
      {"ramp 19 replayed 11 ramps late",
       {hb(11), run(0, 30), one(19), run(31, 63), hb(12), run(0, 63)},
       {"E10/0", "E11/0", "E12/0"}},
      {"ramp 18 replayed 12 ramps late",
       {hb(11), run(0, 30), one(18), run(31, 63), hb(12), run(0, 63)},
       {"E10/0", "E11/0", "E12/0"}},
      // Frame 11's tail (and with it the frame's end) lost: frame 12 counts it.
      {"frame 11 lost after its ramp 5", {hb(11), run(0, 5), hb(12), run(0, 63)}, {"E10/0", "E11/0", "E12/58"}},
      {"frame 11 lost after its ramp 20", {hb(11), run(0, 20), hb(12), run(0, 63)}, {"E10/0", "E11/0", "E12/43"}},
      {"frame 12's heartbeat overtaken by its ramps 1 to 3",
       {hb(11), run(0, 63), run(1, 3), hb(12), one(0), run(4, 63)},
       {"E10/0", "E11/0", "E12/1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sequencer_ = std::make_unique<PeakSequencer>();
    capture_.clear();
    Items ends;
    const auto take = [&](const Items& items) {
      for (const auto& end : ends_of(items)) ends.push_back(end);
    };
    take(heartbeat(10, 64));
    take(ramps(0, 63));
    for (const Step& step : c.frames_11_and_12)
      take(step.heartbeat ? heartbeat(*step.heartbeat, 64) : ramps(step.first, step.last));
    take(heartbeat(13, 64));
    EXPECT_EQ(ends, c.ends);
    EXPECT_EQ(capture_.count(Level::Warn, "Frame count mismatch"), 0u);
  }
}

// A straggler too far behind to tell from a frame start splits a frame, and
// the sequencer counts one frame more than the sensor sent. The heartbeats
// that follow are then behind its count: it keeps its own, so that no index
// repeats or runs backwards, and says so once.
TEST_F(SequencerScript, AHeartbeatBehindTheFrameCountLeavesItWhereItIs) {
  heartbeat(10, 256);
  EXPECT_EQ(ramps(0, 255).back(), "E10/0");
  heartbeat(11, 256);
  ramps(0, 100);
  EXPECT_EQ(count_prefix(ramp(35, 1), 'E'), 1u);  // 65 behind: taken for the next frame
  EXPECT_EQ(ends_of(ramps(101, 255)), Items{"E12/255"});
  for (const std::uint64_t frame : {12, 13, 14}) {
    EXPECT_TRUE(heartbeat(frame, 256).empty());
    EXPECT_EQ(ramps(0, 255).back(), fmt::format("E{}/0", frame + 1));
  }
  EXPECT_EQ(capture_.count(Level::Warn, "Frame count mismatch in latest heartbeat: frame_index=13, hb_frame=12"), 1u);
  EXPECT_EQ(capture_.count(Level::Warn, "Frame count mismatch"), 1u);
  // Nor does a reconfiguration, after which the sequencer otherwise takes the heartbeat's count.
  EXPECT_TRUE(heartbeat(15, 128).empty());
  EXPECT_TRUE(ramps(0, 127).empty());  // discarded until the stream wraps at the new maximum
  EXPECT_EQ(ramps(0, 127).back(), "E16/0");
}

TEST_F(SequencerScript, AReconfigurationClosesTheFrameAndWaitsForTheNewWindow) {
  heartbeat(10, 64);
  ramps(0, 9);
  EXPECT_EQ(heartbeat(11, 128), Items{"E10/0"});
  EXPECT_EQ(capture_.count(Level::Info,
                           "SDL reconfig: max ramp count Some(63) -> 127; discarding ramps until the stream conforms"),
            1u);
  EXPECT_TRUE(ramps(100, 127).empty());  // still the old frame's ramps
  const Items next = ramps(0, 127);
  EXPECT_EQ(capture_.count(Level::Info, "SDL reconfig complete: discarded 28 ramps waiting for max ramp count 127"),
            1u);
  EXPECT_EQ(next.size(), 65u);
  EXPECT_EQ(next.back(), "E11/0");
  EXPECT_EQ(sequencer_->counters().reconfig_discards, 28u);
}

TEST_F(SequencerScript, AReconfigurationThatNeverConformsGivesUpAndEndsFramesByRollover) {
  heartbeat(10, 64);
  heartbeat(11, 128);
  Items all;
  for (int frame = 0; frame < 17; ++frame) {
    for (auto& item : ramps(0, 63)) all.push_back(std::move(item));
  }
  EXPECT_EQ(capture_.count(Level::Warn,
                           "SDL reconfig gave up after 1024 ramps: no frame ended at the reported max ramp count 127 "
                           "(highest ramp seen: 63)"),
            1u);
  EXPECT_EQ(sequencer_->counters().reconfig_discards, 1024u);
  // The 17th sequence of 64 ramps is paired without accounting; its end shows at the next wrap.
  EXPECT_EQ(count_prefix(all, 'B'), 32u);
  EXPECT_EQ(count_prefix(all, 'E'), 0u);
  EXPECT_EQ(ramp(0, 0), Items{"E11/0"});
  EXPECT_EQ(sequencer_->counters().ramps_dropped, 0u);
  // Once the stream wraps at the announced maximum, accounting comes back;
  // that frame still ends by rollover, having had no accounting to end it.
  EXPECT_EQ(count_prefix(ramps(1, 127), 'E'), 0u);
  EXPECT_EQ(ramp(0, 0), Items{"E12/0"});
  EXPECT_EQ(capture_.count(Level::Info,
                           "Stream now ends frames at the reported max ramp count 127 - restoring ramp accounting"),
            1u);
}

TEST_F(SequencerScript, InvalidFrameLengthsEndFramesOnlyByRollover) {
  for (const std::uint32_t invalid : {1u, 65537u}) {
    PeakSequencer sequencer;
    state_.peaks_per_frame = invalid;
    state_.counters.total_frame_count = 5;
    sequencer.process(quelto_types::SensorStateRawV1{}, state_, params_);
    std::size_t ends = 0;
    for (std::uint16_t counter = 0; counter < 200; ++counter) {
      PeaksMessage peaks;
      peaks.set_ramp_counter(counter % 100);
      peaks.set_chirp_direction(counter % 2);
      for (const auto& message : sequencer.process(peaks, state_, params_)) ends += message.index() == 3;
    }
    EXPECT_EQ(ends, 1u) << invalid;
    EXPECT_EQ(sequencer.counters().ramps_received, 0u);
  }
}

TEST_F(SequencerScript, AFrameLengthTurningInvalidClosesTheFrameAndStopsAccounting) {
  heartbeat(10, 64);
  ramps(0, 9);
  EXPECT_EQ(heartbeat(11, 1), Items{"E10/0"});
  // No maximum: gaps are not counted, frames end only by rollover.
  EXPECT_EQ(count_prefix(ramps(20, 30), 'E'), 0u);
  EXPECT_EQ(count_prefix(ramps(40, 63), 'E'), 0u);
  EXPECT_EQ(ramp(0, 0), Items{"E11/0"});
  EXPECT_EQ(sequencer_->counters().ramps_dropped, 0u);
  // A valid length again opens a reconfiguration window.
  heartbeat(12, 64);
  EXPECT_EQ(capture_.count(Level::Info, "SDL reconfig: max ramp count None -> 63"), 1u);
}

TEST_F(SequencerScript, StreamIdleWhilePointCloudIsLoggedOncePerStall) {
  const std::string idle = "Stream idle while SDL state reads PointCloud (SDL transition or stall)";
  heartbeat(10, 64);
  ramps(0, 5);
  heartbeat(11, 64);
  heartbeat(12, 64);  // no ramp since the last heartbeat
  EXPECT_EQ(capture_.count(Level::Info, idle), 1u);
  ramp(6, 0);
  heartbeat(13, 64);  // one ramp is still the same stall
  EXPECT_EQ(capture_.count(Level::Info, idle), 1u);
  ramps(7, 12);
  heartbeat(14, 64);  // streaming again
  heartbeat(15, 64);
  EXPECT_EQ(capture_.count(Level::Info, idle), 2u);
  ramps(13, 20);
  heartbeat(16, 64);
  heartbeat(17, 64, SdlState::Idle);  // not PointCloud: no line, but the stall is noted
  heartbeat(18, 64);
  EXPECT_EQ(capture_.count(Level::Info, idle), 2u);
}

// Frames 11 to 13 lost whole, heartbeats and all: the frame index goes on
// from the sensor's count, not from the frames seen, or every later frame
// would carry another frame's index (and an older frame's state).
TEST_F(SequencerScript, AfterFramesLostWholeTheFrameIndexFollowsTheHeartbeat) {
  struct Case {
    const char* name;
    std::uint16_t last_before_loss;  // frame 10's ramps 0.. up to this one arrive
    Items at_the_heartbeat;
    const char* next_frame_end;  // the tail of frame 10 counts in the next frame
  };
  const Case cases[] = {
      {"frame 10 ended at its maximum", 63, {}, "E14/0"},
      {"frame 10's tail lost too: it ends at the heartbeat", 9, {"E10/0"}, "E14/54"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sequencer_ = std::make_unique<PeakSequencer>();
    capture_.clear();
    heartbeat(10, 64);
    ramps(0, c.last_before_loss);
    EXPECT_EQ(heartbeat(14, 64), c.at_the_heartbeat);
    EXPECT_EQ(capture_.count(Level::Warn, "Missed 3 heartbeat(s): expected frame 11, got 14"), 1u);
    EXPECT_EQ(capture_.count(Level::Warn,
                             fmt::format("Frame count mismatch in latest heartbeat: frame_index={}, hb_frame=14 - "
                                         "following the heartbeat",
                                         c.last_before_loss == 63 ? 11 : 10)),
              1u);
    EXPECT_EQ(sequencer_->frame_index(), 14u);
    EXPECT_EQ(ramps(0, 63).back(), c.next_frame_end);
    heartbeat(15, 64);
    EXPECT_EQ(capture_.count(Level::Warn, "Frame count mismatch"), 1u);
  }
}

TEST_F(SequencerScript, ResyncWithoutEndOfFrame) {
  heartbeat(10, 64);
  ramps(0, 9);
  EXPECT_TRUE(heartbeat(2, 64).empty());
  EXPECT_EQ(capture_.count(Level::Warn, "Heartbeat went backwards. Resyncing frame_index 10 -> 2"), 1u);
  EXPECT_EQ(sequencer_->frame_index(), 2u);
  EXPECT_TRUE(ramp(30, 0).empty());  // a fresh start: no accounting against earlier ramps
  EXPECT_EQ(sequencer_->counters().ramps_dropped, 0u);

  heartbeat(3, 64, SdlState::Idle);
  EXPECT_TRUE(heartbeat(9, 64, SdlState::Idle).empty());
  EXPECT_EQ(sequencer_->frame_index(), 9u);  // outside PointCloud the heartbeat's counter rules
}

TEST_F(SequencerScript, OddRampsAreDiscardedOrWarned) {
  heartbeat(10, 64);
  EXPECT_TRUE(ramp(65535, 0).empty());
  EXPECT_EQ(capture_.count(Level::Warn, "largest 16-bit value"), 1u);
  EXPECT_TRUE(ramp(0, 0).empty());
  EXPECT_TRUE(ramp(1, 2).empty());
  EXPECT_EQ(capture_.count(Level::Warn, "Received peak - not identified as valid up or down ramp"), 1u);
}

TEST_F(SequencerScript, OutOfWindowCountersOpenAReconfigurationWindow) {
  heartbeat(10, 64);
  ramps(0, 9);
  EXPECT_EQ(ramp(100, 0), Items{"E10/0"});
  EXPECT_EQ(
      capture_.count(Level::Info, "Out-of-window ramp count (9 -> 100, max=63): current value 100 exceeds max 63"), 1u);
  EXPECT_TRUE(ramps(101, 127).empty());
  EXPECT_GT(sequencer_->counters().reconfig_discards, 0u);
}

TEST_F(SequencerScript, StaticLineMarksItsFirstRampsDropped) {
  state_.sdl.hfov_deg = 0.0f;
  state_.sdl.frame_rate_fps = 900.0f;
  heartbeat(1, 64);
  ramps(0, 31);
  EXPECT_EQ(last_block_.up_peaks[0].drop_reason, stelor_dsp::drop::kStaticLine);
  ramps(32, 33);
  EXPECT_EQ(last_block_.up_peaks[0].drop_reason, stelor_dsp::drop::kNoPeak);  // decoded, not marked
}

TEST_F(SequencerScript, ShutdownSummary) {
  {
    PeakSequencer sequencer;
    state_.peaks_per_frame = 64;
    sequencer.process(quelto_types::SensorStateRawV1{}, state_, params_);
    for (std::uint16_t counter : {0, 1, 5}) {
      PeaksMessage peaks;
      peaks.set_ramp_counter(counter);
      peaks.set_chirp_direction(counter % 2);
      sequencer.process(peaks, state_, params_);
    }
  }
  EXPECT_EQ(capture_.count(Level::Info, "PeakSequencer shutting down"), 1u);
  EXPECT_EQ(capture_.count(Level::Info, "Total received ramps: 2"), 1u);
  EXPECT_EQ(capture_.count(Level::Warn, "Dropped ramps detected: 3 / 5 [60.000000000%]"), 1u);
  EXPECT_EQ(capture_.count(Level::Info, "No duplicate ramps"), 1u);
}

}  // namespace
}  // namespace quelto::stelor_pipeline
