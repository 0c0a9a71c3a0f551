/*
 * Tests ReceiverDiagnosticsStore with an injected wall clock. A new store exports a fixed
 * seven-line report. Log lines are prefixed with local time, and only the last eighty are kept. A
 * capture frame changes the latest-frame text and the update time without adding a log line.
 * Producer texts fill their report lines, and a multi-line message stays one entry.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "support/receiver_diagnostics_store.h"

namespace halvane {
namespace {

using WallClock = ReceiverDiagnosticsStore::WallClock;

// 14:03:07 local time on an arbitrary day.
WallClock::time_point localTime(int hour, int minute, int second) {
  // The time is built from local fields through mktime, so the expected "HH:MM:SS" prefixes hold
  // in any time zone; tm_isdst of -1 lets mktime decide daylight saving.
  std::tm local{};
  local.tm_year = 2026 - 1900;
  // tm_mon counts from 0, so 2 is March.
  local.tm_mon = 2;
  local.tm_mday = 14;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = second;
  local.tm_isdst = -1;
  return WallClock::from_time_t(std::mktime(&local));
}

TEST(ReceiverDiagnosticsStore, NewStoreReportsItsInitialTextsInSevenLines) {
  ReceiverDiagnosticsStore store;
  EXPECT_EQ(store.exportText(),
            "Halvane Stats for Nerds\n"
            "Capture: Waiting for capture frames\n"
            "Display: Waiting for display draws\n"
            "Audio: Waiting for audio setup\n"
            "Latest Frame: No frame yet\n"
            "\n"
            "Recent Logs:");
}

TEST(ReceiverDiagnosticsStore, LogLinesCarryLocalTimeAndKeepTheLastEighty) {
  WallClock::time_point now = localTime(14, 3, 7);
  ReceiverDiagnosticsStore store([&] { return now; });
  // 81 messages into a list that keeps 80 drop only the first, so the front is message 2 and the
  // back is message 81.
  for (int i = 1; i <= 81; ++i) store.recordLog("message " + std::to_string(i));
  ASSERT_EQ(store.recentLogLines().size(), 80u);
  EXPECT_EQ(store.recentLogLines().front(), "14:03:07  message 2");
  EXPECT_EQ(store.recentLogLines().back(), "14:03:07  message 81");
  EXPECT_EQ(store.lastUpdated(), now);
}

TEST(ReceiverDiagnosticsStore, CaptureFrameSetsItsTextWithoutALogLine) {
  WallClock::time_point created = localTime(9, 0, 0);
  WallClock::time_point now = created;
  ReceiverDiagnosticsStore store([&] { return now; });
  // The clock is read when the store is built, so lastUpdated starts at the creation time.
  EXPECT_EQ(store.lastUpdated(), created);
  now = localTime(9, 0, 5);
  // The text joins the index, the WxH size and the format string with two spaces each.
  store.recordCaptureFrame(0, 1280, 720, "'2vuy'");
  EXPECT_EQ(store.latestFrameText(), "Frame 0  1280x720  '2vuy'");
  EXPECT_TRUE(store.recentLogLines().empty());
  EXPECT_EQ(store.lastUpdated(), now);
}

TEST(ReceiverDiagnosticsStore, ReportShowsProducerTextsAndMultiLineMessagesAsOneEntry) {
  WallClock::time_point now = localTime(23, 59, 1);
  ReceiverDiagnosticsStore store([&] { return now; });
  int changes = 0;
  store.setOnChange([&] { ++changes; });
  store.setDrawPacingText("[Metal][Pacing] draw=60.0Hz");
  store.setCapturePacingText("capture line");
  store.setAudioStatusText("audio line");
  store.recordLog("first\nsecond");
  // There are four setter and log calls, and at least one change notification is expected per
  // call.
  EXPECT_GE(changes, 4);
  ASSERT_EQ(store.recentLogLines().size(), 1u);
  // Only the first line of "first\nsecond" gets the time prefix; the second line follows
  // unprefixed inside the same entry.
  EXPECT_EQ(store.exportText(),
            "Halvane Stats for Nerds\n"
            "Capture: capture line\n"
            "Display: [Metal][Pacing] draw=60.0Hz\n"
            "Audio: audio line\n"
            "Latest Frame: No frame yet\n"
            "\n"
            "Recent Logs:\n"
            "23:59:01  first\n"
            "second");
}

}  // namespace
}  // namespace halvane
