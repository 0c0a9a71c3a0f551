/*
 * Unit tests for the presentation helpers that turn received frames and cursor samples into what
 * is drawn: aspect-fit scaling, the spatial-upscale choice, two-second draw-pacing windows and
 * their log line, the preferred frame rate for a refresh rate, cursor prediction from a sample
 * history, the prediction settings, and step-by-step cursor presentation state. Cursor samples
 * come from sample(), which puts the sender clock on a 5 s base and the receiver clock on a 9 s
 * base. receivedAt() gives matching receiver-clock instants. The fixture near the end feeds one
 * CursorPresentationLogic a sequence of steps, so later cases within a test depend on the earlier
 * ones.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "presentation/cursor_prediction.h"
#include "presentation/cursor_prediction_settings.h"
#include "presentation/cursor_presentation_logic.h"
#include "presentation/draw_pacing.h"
#include "presentation/preferred_frame_rate.h"
#include "presentation/render_geometry.h"

namespace halvane {
namespace {

// Timestamps are in nanoseconds, so one millisecond is 1'000'000 of them.
constexpr std::uint64_t kMillisecond = 1'000'000;

// A 1920x1200 picture (aspect 1.6) in a 2560x1440 drawable (aspect 1.78) shrinks horizontally by
// 1.6 / 1.78 = 0.9. A 2560x1080 picture in 1920x1080 shrinks vertically by 1.78 / 2.37 = 0.75.
// Equal shapes and any zero size give scale 1, and the offset stays zero so the picture is
// centred.
TEST(AspectFit, BandsFollowTheShapeOfThePicture) {
  RenderUniforms pillar = aspectFitUniforms(1920, 1200, 2560, 1440);
  EXPECT_FLOAT_EQ(pillar.scale[0], 0.9f);
  EXPECT_FLOAT_EQ(pillar.scale[1], 1.0f);
  RenderUniforms letter = aspectFitUniforms(2560, 1080, 1920, 1080);
  EXPECT_FLOAT_EQ(letter.scale[0], 1.0f);
  EXPECT_NEAR(letter.scale[1], (1920.0 / 1080) / (2560.0 / 1080), 1e-6);
  RenderUniforms same = aspectFitUniforms(3840, 2160, 2560, 1440);
  EXPECT_FLOAT_EQ(same.scale[0], 1.0f);
  EXPECT_FLOAT_EQ(same.scale[1], 1.0f);
  for (RenderUniforms degenerate : {aspectFitUniforms(0, 1080, 1920, 1080), aspectFitUniforms(1920, 1080, 0, 1080)}) {
    EXPECT_FLOAT_EQ(degenerate.scale[0], 1.0f);
    EXPECT_FLOAT_EQ(degenerate.scale[1], 1.0f);
  }
  EXPECT_FLOAT_EQ(pillar.offset[0], 0.0f);
  EXPECT_FLOAT_EQ(pillar.offset[1], 0.0f);
}

TEST(SpatialUpscaleDecision, OnlySmallerPicturesOfTheDrawablesShape) {
  struct Case {
    std::int64_t inputWidth, inputHeight, outputWidth, outputHeight;
    bool expected;
  };
  // Upscaling is chosen only for a picture smaller than the drawable and of its shape. 1920x1200
  // differs in shape, 3840x2160 is larger, an equal size needs nothing, and a zero size on either
  // side turns it off. The case of 1280x800 in 1281x800 shows that an equal height is allowed when
  // the width is smaller. It also shows that the shape test tolerates a one-pixel difference.
  for (const Case& c : std::vector<Case>{{1280, 720, 2560, 1440, true},
                                         {1920, 1080, 2560, 1440, true},
                                         {1920, 1200, 2560, 1440, false},
                                         {3840, 2160, 2560, 1440, false},
                                         {2560, 1440, 2560, 1440, false},
                                         {1280, 800, 1281, 800, true},
                                         {0, 720, 2560, 1440, false},
                                         {1280, 720, 2560, 0, false}}) {
    EXPECT_EQ(shouldUseSpatialUpscale(c.inputWidth, c.inputHeight, c.outputWidth, c.outputHeight), c.expected)
        << c.inputWidth << "x" << c.inputHeight << " in " << c.outputWidth << "x" << c.outputHeight;
  }
}

TEST(DrawPacing, ALineClosesEachWindowOfTwoSeconds) {
  DrawPacingRecorder recorder;
  std::uint64_t start = 1'000 * kMillisecond;
  // The first draw of the window shows new frame 1. The skipped call that follows counts only
  // toward skipped, not toward the draw count.
  EXPECT_FALSE(recorder.recordDraw(1, start));
  recorder.recordSkippedInFlight();
  EXPECT_FALSE(recorder.recordDraw(1, start + 10 * kMillisecond));
  // A draw with no frame counts toward the draw count and the intervals, but it is neither new nor
  // repeated.
  EXPECT_FALSE(recorder.recordDraw(std::nullopt, start + 30 * kMillisecond));
  EXPECT_FALSE(recorder.recordDraw(2, start + 1'999 * kMillisecond));
  EXPECT_EQ(recorder.window().newFrames, 2u);
  EXPECT_EQ(recorder.window().repeatedFrames, 1u);
  EXPECT_EQ(recorder.window().count, 4u);
  // Reaching 2000 ms after the window start closes the window, and this draw is included. 5 draws
  // over 2 s give 2.5 Hz and 2 new frames give 1.0 Hz. The repeats are frame 1 at 10 ms and frame
  // 2 here. Intervals of 10, 20, 1969 and 1 ms give average 500, min 1 and max 1969.
  auto line = recorder.recordDraw(2, start + 2'000 * kMillisecond);
  ASSERT_TRUE(line);
  EXPECT_EQ(*line,
            "[Metal][Pacing] draw=2.5Hz new=1.0Hz repeat=2 skipped=1 interval avg/min/max=500.00/1.00/1969.00ms");
  // The next window starts empty but remembers the last frame shown.
  EXPECT_EQ(recorder.window().count, 0u);
  // Frame 2 repeats the last frame of the closed window, and the 16 ms interval is measured from
  // the closing draw at 2000 ms.
  EXPECT_FALSE(recorder.recordDraw(2, start + 2'016 * kMillisecond));
  EXPECT_EQ(recorder.window().repeatedFrames, 1u);
  EXPECT_DOUBLE_EQ(recorder.window().intervalMinMilliseconds, 16.0);
}

TEST(DrawPacing, OneDrawReportsZeroAverageAndMinimum) {
  DrawPacingWindow window;
  window.count = 1;
  window.newFrames = 1;
  // One draw and one new frame over 2000 ms give 0.5 Hz each. With no interval, the line prints
  // 0.00 for average, minimum and maximum.
  EXPECT_EQ(drawPacingLine(window, 2'000 * kMillisecond),
            "[Metal][Pacing] draw=0.5Hz new=0.5Hz repeat=0 skipped=0 interval avg/min/max=0.00/0.00/0.00ms");
  // The window's minimum starts at the largest double, and producing the line leaves it unchanged.
  EXPECT_EQ(window.intervalMinMilliseconds, std::numeric_limits<double>::max());
}

TEST(PreferredFrameRate, FollowsTheScreenRefreshRateTable) {
  struct Case {
    std::optional<double> refresh;
    int expected;
  };
  // The cases mark the edges of the rule. 59.94, 119.88 and 58.5 snap to 60 or 120, while 58.4
  // rounds to 58. Rates between those, such as 75, 100 and 118, fall to 60, and 144 caps at 120.
  // 24 is raised to 30, and a missing, zero or negative rate gives 120.
  for (const Case& c : std::vector<Case>{{59.94, 60},
                                         {119.88, 120},
                                         {118, 60},
                                         {144, 120},
                                         {100, 60},
                                         {75, 60},
                                         {58.5, 60},
                                         {58.4, 58},
                                         {50, 50},
                                         {31, 31},
                                         {24, 30},
                                         {0, 120},
                                         {-60, 120},
                                         {std::nullopt, 120}}) {
    EXPECT_EQ(preferredFrameRate(c.refresh), c.expected) << (c.refresh ? *c.refresh : -1);
  }
}

// Builds a sample at the given millisecond on both clocks, with the sender clock based at 5 s and
// the receiver clock at 9 s. By default it is a visible, remote-owned cursor.
ReceiverCursorState sample(std::uint64_t milliseconds, double x, double y,
                           CursorOwnershipIntent intent = CursorOwnershipIntent::remote, bool visible = true) {
  ReceiverCursorState state;
  state.senderTimestampNanoseconds = 5'000 * kMillisecond + milliseconds * kMillisecond;
  state.receiverTimestampNanoseconds = 9'000 * kMillisecond + milliseconds * kMillisecond;
  state.normalizedX = x;
  state.normalizedY = y;
  state.isVisible = visible;
  state.ownershipIntent = intent;
  return state;
}

// Gives a receiver-clock instant on the same base as sample(), so now minus a sample's receiver
// timestamp is that sample's age.
std::uint64_t receivedAt(std::uint64_t milliseconds) { return 9'000 * kMillisecond + milliseconds * kMillisecond; }

// Six samples 8 ms apart moving right at 0.001 of the width per millisecond.
std::vector<ReceiverCursorState> steadyRightwards() {
  std::vector<ReceiverCursorState> history;
  // x runs 0.200, 0.208, ... 0.240 at 0, 8, ... 40 ms, so the newest sample is at 40 ms.
  for (std::uint64_t i = 0; i < 6; ++i) history.push_back(sample(i * 8, 0.2 + 0.008 * static_cast<double>(i), 0.5));
  return history;
}

TEST(CursorPrediction, LeadIsTheArrivalAgeClampedToTheSampleInterval) {
  std::vector<ReceiverCursorState> history = steadyRightwards();
  double speedPerMillisecond = 0.001;
  double newestX = history.back().normalizedX;
  struct Case {
    std::uint64_t ageMilliseconds;
    double leadMilliseconds;
  };
  // Now is 40 ms plus the age, and the lead follows the age up to the 8 ms sample interval: 4
  // gives 4, and 30 or 75 give 8. At 76 ms the newest position is returned unchanged, as is the
  // case at age 0.
  for (const Case& c : std::vector<Case>{{4, 4}, {30, 8}, {75, 8}, {76, 0}, {0, 0}}) {
    auto predicted = predictedCursorPosition(history, receivedAt(40 + c.ageMilliseconds), 1.0);
    ASSERT_TRUE(predicted);
    EXPECT_NEAR(predicted->x, newestX + speedPerMillisecond * c.leadMilliseconds, 1e-9) << c.ageMilliseconds << " ms";
    EXPECT_DOUBLE_EQ(predicted->y, 0.5);
  }
  // The sample interval is held to 8..16 ms, and the lead is the smaller of the age and that
  // interval. Interval 20 gives 16, interval 2 gives 8, and age 3 under interval 12 gives 3.
  EXPECT_EQ(cursorPredictionLeadNanoseconds(30 * kMillisecond, 20 * kMillisecond), 16 * kMillisecond);
  EXPECT_EQ(cursorPredictionLeadNanoseconds(30 * kMillisecond, 2 * kMillisecond), 8 * kMillisecond);
  EXPECT_EQ(cursorPredictionLeadNanoseconds(3 * kMillisecond, 12 * kMillisecond), 3 * kMillisecond);
}

TEST(CursorPrediction, ReversalAndStillnessAreNotPredicted) {
  // The last step goes left after a rightward step, so the newest position is returned unchanged.
  std::vector<ReceiverCursorState> reversal{sample(0, 0.30, 0.5), sample(8, 0.32, 0.5), sample(16, 0.31, 0.5)};
  EXPECT_EQ(predictedCursorPosition(reversal, receivedAt(30), 1.0), (CursorPoint{0.31, 0.5}));
  // A 0.00001 move over 8 ms counts as still, and a single sample has no velocity. An empty
  // history gives no position at all.
  std::vector<ReceiverCursorState> still{sample(0, 0.3, 0.5), sample(8, 0.30001, 0.5)};
  EXPECT_EQ(predictedCursorPosition(still, receivedAt(12), 1.0), (CursorPoint{0.30001, 0.5}));
  EXPECT_EQ(predictedCursorPosition({sample(0, 0.3, 0.5)}, receivedAt(4), 1.0), (CursorPoint{0.3, 0.5}));
  EXPECT_FALSE(predictedCursorPosition({}, receivedAt(4), 1.0));
}

TEST(CursorPrediction, HalfSpeedGetsAQuarterOfTheLead) {
  // Average 0.04 per 16 ms; the last step 0.01 per 8 ms is half of it.
  std::vector<ReceiverCursorState> slowing{sample(0, 0.30, 0.5), sample(8, 0.33, 0.5), sample(16, 0.34, 0.5)};
  double average = 0.04 / 16;
  double recent = 0.01 / 8;
  auto predicted = predictedCursorPosition(slowing, receivedAt(16 + 30), 1.0);
  ASSERT_TRUE(predicted);
  // Age 30 ms with an 8 ms interval gives a lead of 8. The recent speed is half the average, so
  // the speed factor is 0.5 squared = 0.25. That makes the effective lead 2 ms, applied to a
  // velocity that is 35% average and 65% recent.
  EXPECT_NEAR(predicted->x, 0.34 + (0.35 * average + 0.65 * recent) * 2.0, 1e-9);
  // Recent {1,0} against average {2,0} points the same way, giving turn 1, and has half the speed,
  // giving 0.25.
  CursorPredictionFactors factors = cursorPredictionFactors({2, 0}, {1, 0});
  EXPECT_DOUBLE_EQ(factors.speed, 0.25);
  EXPECT_DOUBLE_EQ(factors.turn, 1.0);
}

TEST(CursorPrediction, TurnFactorFadesBetweenStraightAndTheThreshold) {
  struct Case {
    CursorVelocity recent;
    double turn;
  };
  double cos30 = std::sqrt(3.0) / 2;
  // Turn maps the cosine between the recent and average directions linearly, from 0 at 0.7 to 1 at
  // 1. So 30 degrees gives (0.866 - 0.7) / 0.3 ≈ 0.55. A cosine of 0.7 or less gives 0, which
  // covers perpendicular and reversed motion, and a zero recent velocity keeps 1.
  for (const Case& c : std::vector<Case>{{{1, 0}, 1.0},
                                         {{cos30, 0.5}, (cos30 - 0.7) / 0.3},
                                         {{0.7, std::sqrt(1 - 0.49)}, 0.0},
                                         {{0, 1}, 0.0},
                                         {{-1, 0}, 0.0},
                                         {{0, 0}, 1.0}}) {
    EXPECT_NEAR(cursorPredictionFactors({1, 0}, c.recent).turn, c.turn, 1e-9) << c.recent.x << "," << c.recent.y;
  }
  // Speed stays 1 when the average is zero and when the recent step is faster than the average, so
  // slowing is what reduces it.
  EXPECT_DOUBLE_EQ(cursorPredictionFactors({0, 0}, {1, 1}).speed, 1.0);
  EXPECT_DOUBLE_EQ(cursorPredictionFactors({1, 0}, {3, 0}).speed, 1.0);
}

TEST(CursorPrediction, PositionsAreClampedAtTheEdges) {
  std::vector<ReceiverCursorState> towardsCorner{sample(0, 0.95, 0.05), sample(8, 0.99, 0.01), sample(16, 0.999, 0.001)};
  // The prediction runs past the unit square and is clamped to x 1, y 0.
  auto predicted = predictedCursorPosition(towardsCorner, receivedAt(30), 1.0);
  ASSERT_TRUE(predicted);
  EXPECT_DOUBLE_EQ(predicted->x, 1.0);
  EXPECT_DOUBLE_EQ(predicted->y, 0.0);
}

TEST(CursorPrediction, HistoryIsTheNewestOrderedRemoteRun) {
  // The hidden sample at 8 ms breaks the run, leaving the 16 and 24 ms samples, oldest first.
  std::vector<ReceiverCursorState> history{sample(0, 0.1, 0.5), sample(8, 0.2, 0.5, CursorOwnershipIntent::hidden),
                                           sample(16, 0.3, 0.5), sample(24, 0.4, 0.5)};
  auto run = contiguousPredictableCursorHistory(history);
  ASSERT_EQ(run.size(), 2u);
  EXPECT_DOUBLE_EQ(run.front().normalizedX, 0.3);

  history = {sample(0, 0.1, 0.5), sample(8, 0.2, 0.5), sample(90, 0.3, 0.5)};
  EXPECT_EQ(contiguousPredictableCursorHistory(history).size(), 1u);  // outside the 75 ms window

  // This sample was sent at 12 ms but received at 20 ms, after the 16 ms sample. Receipt order
  // disagrees with send order, so the run shrinks to the newest sample.
  ReceiverCursorState reordered = sample(12, 0.2, 0.5);
  reordered.receiverTimestampNanoseconds = receivedAt(20);  // arrived after the newer one
  history = {sample(0, 0.1, 0.5), reordered, sample(16, 0.3, 0.5)};
  EXPECT_EQ(contiguousPredictableCursorHistory(history).size(), 1u);

  // An invisible newest sample leaves no run at all, even though the older sample is visible.
  history = {sample(0, 0.1, 0.5), sample(8, 0.2, 0.5, CursorOwnershipIntent::remote, false)};
  EXPECT_TRUE(contiguousPredictableCursorHistory(history).empty());
  EXPECT_TRUE(contiguousPredictableCursorHistory({}).empty());
}

TEST(CursorPredictionSettings, DefaultsAndLimits) {
  InMemoryPreferences preferences;
  // With nothing stored, prediction is on with strength 0.75.
  EXPECT_TRUE(NetworkProtocol::enableCursorPrediction(preferences));
  EXPECT_DOUBLE_EQ(NetworkProtocol::cursorPredictionStrength(preferences), 0.75);
  preferences.setValue(NetworkProtocol::enableCursorPredictionKey, false);
  EXPECT_FALSE(NetworkProtocol::enableCursorPrediction(preferences));
  struct Case {
    PreferenceValue stored;
    double expected;
  };
  // Stored strengths are clamped to 0..1, and an integer is read as a double. NaN or a non-number
  // falls back to the 0.75 default.
  for (const Case& c : std::vector<Case>{{3.0, 1.0},
                                         {-0.5, 0.0},
                                         {0.4, 0.4},
                                         {std::int64_t{1}, 1.0},
                                         {std::numeric_limits<double>::quiet_NaN(), 0.75},
                                         {std::string("strong"), 0.75}}) {
    preferences.setValue(NetworkProtocol::cursorPredictionStrengthKey, c.stored);
    EXPECT_DOUBLE_EQ(NetworkProtocol::cursorPredictionStrength(preferences), c.expected);
  }
}

TEST(CursorPlacement, HotSpotSitsOnThePosition) {
  // x is normalizedX * width - hotspot x, so 500 - 4 = 496. y is flipped as (1 - normalizedY) *
  // height - hotspot y, so 400 - 3 = 397. That makes y 1.0 give -3 and y 0 give the full height of
  // 800.
  EXPECT_EQ(cursorImageOrigin({0.5, 0.5}, 1000, 800, {4, 3}), (CursorPoint{496, 397}));
  EXPECT_EQ(cursorImageOrigin({0.25, 1.0}, 1000, 800, {4, 3}), (CursorPoint{246, -3}));
  EXPECT_EQ(cursorImageOrigin({0.0, 0.0}, 1000, 800, {0, 0}), (CursorPoint{0, 800}));
}

class CursorPresentationLogicTest : public ::testing::Test {
 protected:
  // Runs one step with a provider that returns the fixture's history as it stands at call time.
  // The default settings turn prediction off, with strength 0.75.
  CursorPresentationStep step(std::optional<ReceiverCursorState> state, std::uint64_t now,
                              CursorPresentationLogic::Settings settings = {false, 0.75}) {
    return logic.step(state, now, [&] { return history; }, settings);
  }

  // There is one logic object per test, so the remembered intent and the stale count carry from
  // step to step.
  CursorPresentationLogic logic;
  std::vector<ReceiverCursorState> history;
};

TEST_F(CursorPresentationLogicTest, IntentsDecideVisibilityAndHandOffWakesOncePerEntry) {
  // With no sample nothing is shown, and the remembered intent starts as hidden.
  EXPECT_FALSE(step(std::nullopt, receivedAt(0)).show);
  EXPECT_EQ(logic.lastPresentedOwnershipIntent(), CursorOwnershipIntent::hidden);

  struct Case {
    CursorOwnershipIntent intent;
    bool visible;
    bool show;
    bool wake;
  };
  // Showing needs remote intent and a visible sample. The wake is raised only when the intent
  // enters localHandoff from another intent. Staying in hand-off, even with an invisible sample,
  // does not wake again, while hand-off after hidden or remote does. The remembered intent follows
  // every sample's intent, whatever its visibility.
  for (const Case& c : std::vector<Case>{{CursorOwnershipIntent::remote, true, true, false},
                                         {CursorOwnershipIntent::localHandoff, true, false, true},
                                         {CursorOwnershipIntent::localHandoff, true, false, false},
                                         {CursorOwnershipIntent::localHandoff, false, false, false},
                                         {CursorOwnershipIntent::hidden, true, false, false},
                                         {CursorOwnershipIntent::localHandoff, true, false, true},
                                         {CursorOwnershipIntent::remote, false, false, false},
                                         {CursorOwnershipIntent::localHandoff, true, false, true}}) {
    CursorPresentationStep result = step(sample(0, 0.5, 0.5, c.intent, c.visible), receivedAt(1));
    EXPECT_EQ(result.show, c.show);
    EXPECT_EQ(result.postLocalWake, c.wake);
    EXPECT_EQ(logic.lastPresentedOwnershipIntent(), c.intent);
  }
}

TEST_F(CursorPresentationLogicTest, FirstEverSampleInHandOffWakes) {
  // The remembered intent starts as hidden, so the very first hand-off sample is an entry and
  // wakes.
  EXPECT_TRUE(step(sample(0, 0.5, 0.5, CursorOwnershipIntent::localHandoff), receivedAt(1)).postLocalWake);
}

TEST_F(CursorPresentationLogicTest, PredictionFollowsTheSettings) {
  history = steadyRightwards();
  ReceiverCursorState newest = history.back();
  // The newest sample is at 40 ms and now is 44, so the lead is 4 ms at 0.001 per ms. That adds
  // 0.004 at full strength and 0.002 at half. Disabled or zero strength leaves the raw position.
  EXPECT_DOUBLE_EQ(step(newest, receivedAt(40 + 4), {false, 1.0}).position.x, newest.normalizedX);
  EXPECT_DOUBLE_EQ(step(newest, receivedAt(40 + 4), {true, 0.0}).position.x, newest.normalizedX);
  EXPECT_NEAR(step(newest, receivedAt(40 + 4), {true, 1.0}).position.x, newest.normalizedX + 0.004, 1e-9);
  EXPECT_NEAR(step(newest, receivedAt(40 + 4), {true, 0.5}).position.x, newest.normalizedX + 0.002, 1e-9);
}

TEST_F(CursorPresentationLogicTest, UnplaceablePositionIsHidden) {
  ReceiverCursorState broken = sample(0, std::numeric_limits<double>::quiet_NaN(), 0.5);
  history = {broken};
  // A NaN coordinate cannot be placed, so the cursor is hidden even with prediction on.
  EXPECT_FALSE(step(broken, receivedAt(1), {true, 1.0}).show);
}

TEST_F(CursorPresentationLogicTest, StaleSamplesRebuildTheDriverAtMostEveryTwoSeconds) {
  ReceiverCursorState old = sample(0, 0.5, 0.5);
  std::uint64_t now = receivedAt(120);
  // The sample was received at 0 ms and now starts at 120 ms, advancing 16 ms a step, so every
  // step sees the sample as stale. Seven stale steps in a row are not enough; the eighth asks for
  // a rebuild and resets the count.
  for (int refresh = 1; refresh < 8; ++refresh) EXPECT_FALSE(step(old, now += 16 * kMillisecond).rebuildRefreshDriver);
  EXPECT_TRUE(step(old, now += 16 * kMillisecond).rebuildRefreshDriver);
  EXPECT_EQ(logic.consecutiveStaleCursorPresentationCount(), 0);
  std::uint64_t recovered = now;
  int rebuilds = 0;
  while (now < recovered + 2'000 * kMillisecond) rebuilds += step(old, now += 16 * kMillisecond).rebuildRefreshDriver;
  EXPECT_EQ(rebuilds, 1);  // at the first refresh after the cool-down
  // A fresh sample resets the count.
  step(sample(0, 0.5, 0.5), receivedAt(10));
  EXPECT_EQ(logic.consecutiveStaleCursorPresentationCount(), 0);
}

}  // namespace
}  // namespace halvane
