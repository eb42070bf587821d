#include <gtest/gtest.h>

#include "core/app/single_instance.hpp"

namespace pelmora {
namespace {

TEST(SingleInstanceTest, RunsUnlessAnotherProcessHoldsTheLock) {
  struct Case {
    InstanceLock lock;
    bool has_session_bus;
    bool run;
  };
  const Case cases[] = {
      {InstanceLock::acquired, true, true},
      {InstanceLock::acquired, false, true},
      // A lock that cannot be taken at all does not keep the application from starting.
      {InstanceLock::unavailable, true, true},
      {InstanceLock::unavailable, false, true},
      // Someone runs over this data: one without a bus, or in another session.
      {InstanceLock::held_elsewhere, true, false},
      {InstanceLock::held_elsewhere, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "lock " << static_cast<int>(c.lock) << ", bus " << c.has_session_bus);
    const auto decision = decide_instance(c.lock, c.has_session_bus);
    EXPECT_EQ(decision.run, c.run);
    // Ending is no failure, as a launch that hands over is none; only it has something to say.
    EXPECT_EQ(decision.exit_status, 0);
    EXPECT_EQ(decision.notice.empty(), c.run);
  }
}

TEST(SingleInstanceTest, TheLaunchThatEndsSaysWhereTheApplicationIs) {
  for (const bool bus : {false, true}) {
    const auto notice = decide_instance(InstanceLock::held_elsewhere, bus).notice;
    EXPECT_EQ(notice.rfind("Pelmora ya está abierta", 0), 0u) << notice;
    EXPECT_NE(notice.find("búscala entre tus ventanas"), std::string::npos) << notice;
  }
  EXPECT_NE(decide_instance(InstanceLock::held_elsewhere, false).notice,
            decide_instance(InstanceLock::held_elsewhere, true).notice)
      << "without a bus here the reason is this launch's own";
}

}  // namespace
}  // namespace pelmora
