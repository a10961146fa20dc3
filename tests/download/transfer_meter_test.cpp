#include "download/transfer_meter.h"

#include <gtest/gtest.h>

namespace setup {
namespace {

using namespace std::chrono_literals;
constexpr std::uint64_t kMiB = 1048576;

// What the meter published last, and how often.
struct RecordedView final : ProgressView {
  void show(SetupStage s, std::uint64_t d, std::uint64_t t, double v) override {
    stage = s;
    done = d;
    total = t;
    speed = v;
    ++shown;
  }
  SetupStage stage = SetupStage::checking;
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  double speed = -1.0;
  int shown = 0;
};

class TransferMeterTest : public testing::Test {
 protected:
  // Advances the clock by `seconds`, reports, and returns the published speed.
  double at(double seconds, SetupStage stage, std::uint64_t done, std::uint64_t total = 100 * kMiB) {
    now_ += std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
    meter_.report(stage, done, total);
    return view_.speed;
  }

  std::chrono::steady_clock::time_point now_{};
  RecordedView view_;
  TransferMeter meter_{view_, [this] { return now_; }};
};

TEST_F(TransferMeterTest, SpeedIsSmoothedOverSamplesAtLeastAFifthOfASecondApart) {
  EXPECT_EQ(at(0.0, SetupStage::downloading, 0), 0.0);  // the first report only samples
  EXPECT_EQ(at(1.0, SetupStage::downloading, kMiB), 1048576.0);
  EXPECT_EQ(at(1.0, SetupStage::downloading, 3 * kMiB), 1310720.0);  // a quarter of the way to 2 MiB/s
  // 0.1 s later nothing changes, however many bytes arrived.
  EXPECT_EQ(at(0.1, SetupStage::downloading, 10 * kMiB), 1310720.0);
  // The next sample measures from the last one, 0.2 s ago.
  EXPECT_NEAR(at(0.1, SetupStage::downloading, 3 * kMiB + 2 * kMiB / 10), 1310720.0 + 0.25 * (1048576.0 - 1310720.0),
              1.0);
  EXPECT_EQ(view_.shown, 5);
  EXPECT_EQ(view_.stage, SetupStage::downloading);
  EXPECT_EQ(view_.done, 3 * kMiB + 2 * kMiB / 10);
  EXPECT_EQ(view_.total, 100 * kMiB);
}

TEST_F(TransferMeterTest, OtherStagesPublishNoSpeedAndEndTheSampling) {
  at(0.0, SetupStage::downloading, 0);
  ASSERT_GT(at(1.0, SetupStage::downloading, kMiB), 0.0);
  EXPECT_EQ(at(0.5, SetupStage::verifying, 0, 0), 0.0);
  EXPECT_EQ(view_.stage, SetupStage::verifying);
  // A new transfer starts from no estimate.
  EXPECT_EQ(at(1.0, SetupStage::downloading, 2 * kMiB), 0.0);
  EXPECT_EQ(at(1.0, SetupStage::downloading, 3 * kMiB), 1048576.0);
}

TEST_F(TransferMeterTest, ACountGoingBackwardsStartsOver) {
  at(0.0, SetupStage::downloading, 5 * kMiB);
  ASSERT_EQ(at(1.0, SetupStage::downloading, 6 * kMiB), 1048576.0);
  EXPECT_EQ(at(1.0, SetupStage::downloading, kMiB), 0.0);  // the server began again at 0
  EXPECT_EQ(at(1.0, SetupStage::downloading, 3 * kMiB), 2097152.0);
}

}  // namespace
}  // namespace setup
