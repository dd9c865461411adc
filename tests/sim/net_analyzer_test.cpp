// The net analyzer over a long run: a net toggled for an hour of simulated
// time keeps the analyzer's memory flat (the latest crossings only) while
// it still measures the tone.
#include <gtest/gtest.h>

#include <functional>

#include "model_fixture.h"
#include "trace/net_analysis.h"

namespace sim {
namespace {

TEST(NetAnalyzerTest, AnHourOfAToggledNetKeepsItsMemoryFlat) {
  testing::ModelFixture fx;
  Net& net = fx.pins.net(9);
  const int driver = net.add_driver("square");
  NetAnalyzer analyzer(net, fx.clock.now());
  // A 1 kHz square wave: a toggle every 500 us.
  constexpr Time kHalfPeriod = 500 * kMicrosecond;
  constexpr double kToneHz = 1000.0;
  bool high = true;  // the pull-up holds the net high at first
  std::function<void()> toggle = [&] {
    high = !high;
    net.drive(driver, high ? Drive::High : Drive::Low);
    fx.scheduler.at(fx.clock.now() + kHalfPeriod, toggle);
  };
  fx.scheduler.at(kHalfPeriod, toggle);

  constexpr Time kMinute = 60 * kSecond;
  std::size_t capacity_at_ten = 0;
  for (int minute = 10; minute <= 60; minute += 10) {
    fx.step_time(10 * kMinute);
    SCOPED_TRACE(minute);
    const auto& c = analyzer.crossings();
    EXPECT_LE(c.size(), NetAnalyzer::kMaxCrossings);
    if (minute == 10)
      capacity_at_ten = c.capacity();
    else
      EXPECT_EQ(c.capacity(), capacity_at_ten) << "retained memory grows with simulated time";
    // Only recent crossings stay: none older than the kept count of periods.
    ASSERT_FALSE(c.empty());
    const Time kept_span = static_cast<Time>(static_cast<double>(NetAnalyzer::kMaxCrossings) / kToneHz * kSecond);
    EXPECT_GE(c.front() + kept_span, fx.clock.now());
  }
  EXPECT_LE(capacity_at_ten, 2 * NetAnalyzer::kMaxCrossings);
  EXPECT_EQ(analyzer.edges(), 2u * 3600u * 1000u);
  const auto tone = analyzer.tone_hz();
  ASSERT_TRUE(tone.has_value());
  EXPECT_NEAR(*tone, kToneHz, 0.01);
}

}  // namespace
}  // namespace sim
