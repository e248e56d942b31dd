#include "core/delivery/IpcChannelRoute.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tests/support/FakeClock.h"

namespace zel {
namespace {

class CountingChannel : public IpcChannelEvents {
 public:
  void HandleConnected() override { ++calls; }
  void HandleDisconnected() override { ++calls; }
  void HandleMessage(const char*, i32) override { ++calls; }
  std::atomic<int> calls{0};
};

TEST(IpcChannelRoute, ACutRouteLeadsNowhere) {
  CountingChannel channel;
  IpcChannelRoute route(&channel);
  {
    IpcChannelUse use(&route);
    ASSERT_EQ(&channel, use.channel());
  }
  EXPECT_TRUE(route.Cut(0));
  IpcChannelUse late(&route);
  EXPECT_EQ(nullptr, late.channel());
  IpcChannelUse none(nullptr);
  EXPECT_EQ(nullptr, none.channel());
}

TEST(IpcChannelRoute, ACutWaitsForTheUseInProgressWithinItsBound) {
  CountingChannel channel;
  IpcChannelRoute route(&channel);
  auto held = std::make_unique<IpcChannelUse>(&route);
  {
    // Still in use: the cut gives up at its bound (on the fake clock, at once).
    test::FakeClock clock;
    EXPECT_FALSE(route.Cut(1000));
  }
  std::atomic<bool> cut{false};
  std::thread cutter([&] { cut = route.Cut(60000); });
  held.reset();
  cutter.join();
  EXPECT_TRUE(cut.load());
}

}  // namespace
}  // namespace zel
