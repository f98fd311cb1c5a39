/*
 * Checks that OutageSchedule, given outages in any order, hands out each one exactly once when
 * asked at or after its time, earliest time first, and that next_at_s reports the earliest time
 * still pending.
 */
#include "stelor_sim/outage_schedule.h"

#include <gtest/gtest.h>

namespace quelto::stelor_sim {
namespace {

using Kind = ScheduledOutage::Kind;
using std::chrono::milliseconds;

TEST(OutageSchedule, HandsOutEachOutageOnceWhenDueEarliestFirst) {
  const ScheduledOutage late_cycle{2.0, Kind::PowerCycle, milliseconds(1000)};
  const ScheduledOutage early_blackout{0.5, Kind::Blackout, milliseconds(300)};
  const ScheduledOutage late_blackout{2.0, Kind::Blackout, milliseconds(100)};
  OutageSchedule schedule({late_cycle, early_blackout, late_blackout});

  EXPECT_EQ(schedule.next_at_s(), 0.5);
  // 0.4 is before the earliest time of 0.5, so nothing is due yet.
  EXPECT_TRUE(schedule.take_due(0.4).empty());
  EXPECT_EQ(schedule.take_due(0.5), std::vector<ScheduledOutage>{early_blackout});
  // The 0.5 outage was already handed out, and the next ones are not until 2.0.
  EXPECT_TRUE(schedule.take_due(0.6).empty());
  EXPECT_EQ(schedule.next_at_s(), 2.0);
  // Those of the same time in the order given.
  EXPECT_EQ(schedule.take_due(10.0), (std::vector<ScheduledOutage>{late_cycle, late_blackout}));
  // Once every outage has been taken, no next time remains, and any later take_due returns empty.
  EXPECT_FALSE(schedule.next_at_s().has_value());
  EXPECT_TRUE(schedule.take_due(20.0).empty());
}

}  // namespace
}  // namespace quelto::stelor_sim
