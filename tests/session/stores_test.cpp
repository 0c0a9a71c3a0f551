/*
 * Tests three parts that rendering and the cursor rely on: the single-slot frame store, the render
 * service that fills it, and the cursor store with its bounded history. The frame store tests
 * check that a newer frame replaces an unread one and counts that replacement, that drawRead keeps
 * returning the last frame while marking it read, and that clear resets both. The render service
 * tests check that nothing happens before prepare, that observers run on the producing thread
 * after the frame is stored, and that removed observers stop running. The cursor tests cover the
 * history limit, the carrying over of the appearance, and the age window of snapshot.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "session/receiver_cursor_store.h"
#include "session/render_frame_store.h"
#include "session/render_service.h"

namespace halvane {
namespace {

DecodedFrame frameNumber(std::uint64_t index) {
  DecodedFrame frame;
  frame.metadata.frameIndex = index;
  frame.pixelData = Bytes::copyOf("pixels");
  // Frame n gets 4n bytes per row, so a test can tell which frame set lastRenderedBytesPerRow:
  // frame 2 gives 8.
  frame.bytesPerRow = static_cast<std::int64_t>(index) * 4;
  return frame;
}

TEST(RenderFrameStore, TwoStoresWithoutADrawCountOneReplacementAndDrawTheSecond) {
  RenderFrameStore store;
  store.store(frameNumber(1));
  store.store(frameNumber(2));
  // Frame 1 was replaced before anyone drew it, so the count is 1.
  EXPECT_EQ(store.replacedBeforeRenderCount(), 1u);
  const auto drawn = store.drawRead();
  ASSERT_TRUE(drawn);
  EXPECT_EQ(drawn->metadata.frameIndex, 2u);
  EXPECT_FALSE(store.hasUnreadFrame());
  store.store(frameNumber(3));
  EXPECT_EQ(store.replacedBeforeRenderCount(), 1u) << "a frame that was drawn is not counted when replaced";
}

TEST(RenderFrameStore, DrawReadOnEmptyStoreAndRepeatedDrawRead) {
  RenderFrameStore store;
  EXPECT_FALSE(store.drawRead());
  EXPECT_FALSE(store.hasUnreadFrame());
  store.store(frameNumber(5));
  EXPECT_TRUE(store.hasUnreadFrame());
  // The second drawRead still returns frame 5: reading marks the frame read but leaves it in the
  // slot.
  for (int draw = 0; draw < 2; ++draw) {
    const auto drawn = store.drawRead();
    ASSERT_TRUE(drawn);
    EXPECT_EQ(drawn->metadata.frameIndex, 5u);
    EXPECT_EQ(drawn->pixelData, Bytes::copyOf("pixels"));
    EXPECT_FALSE(store.hasUnreadFrame());
  }
}

TEST(RenderFrameStore, ClearEmptiesTheSlotAndResetsTheCounter) {
  RenderFrameStore store;
  for (std::uint64_t index = 1; index <= 4; ++index) store.store(frameNumber(index));
  // Four stores with no draw between them replace an unread frame three times.
  EXPECT_EQ(store.replacedBeforeRenderCount(), 3u);
  store.clear();
  EXPECT_EQ(store.replacedBeforeRenderCount(), 0u);
  EXPECT_FALSE(store.hasUnreadFrame());
  EXPECT_FALSE(store.drawRead());
}

TEST(RenderFrameStore, ReleasesTheReplacedPicture) {
  RenderFrameStore store;
  DecodedFrame first = frameNumber(1);
  // Each frameNumber call copies its own pixel block. This weak pointer expires only once nothing
  // owns frame 1's block, which shows the store keeps nothing of a frame it replaced.
  const std::weak_ptr<const ByteBlock> firstBlock = first.pixelData->block();
  store.store(std::move(first));
  EXPECT_FALSE(firstBlock.expired());
  store.store(frameNumber(2));
  EXPECT_TRUE(firstBlock.expired());
}

TEST(RenderService, NothingIsStoredOrAnnouncedBeforePrepare) {
  RenderFrameStore store;
  RenderService service(store);
  int announcements = 0;
  service.addFrameUpdatedObserver([&] { ++announcements; });
  service.render(frameNumber(1));
  EXPECT_FALSE(store.drawRead());
  EXPECT_EQ(announcements, 0);
  EXPECT_FALSE(service.lastRenderedFrameMetadata());
  // Before prepare, render leaves no metadata and the bytes per row stay 0.
  EXPECT_EQ(service.lastRenderedBytesPerRow(), 0);

  service.prepare();
  EXPECT_TRUE(service.isPrepared());
  service.render(frameNumber(2));
  EXPECT_EQ(announcements, 1);
  ASSERT_TRUE(service.lastRenderedFrameMetadata());
  EXPECT_EQ(service.lastRenderedFrameMetadata()->frameIndex, 2u);
  EXPECT_EQ(service.lastRenderedBytesPerRow(), 8);
  const auto drawn = store.drawRead();
  ASSERT_TRUE(drawn);
  EXPECT_EQ(drawn->metadata.frameIndex, 2u);
}

TEST(RenderService, ObserversRunOnTheProducersThreadAfterTheFrameIsStored) {
  RenderFrameStore store;
  RenderService service(store);
  service.prepare();
  std::thread::id observedOn;
  std::optional<std::uint64_t> storedWhenAnnounced;
  service.addFrameUpdatedObserver([&] {
    observedOn = std::this_thread::get_id();
    // Reading the store from inside the observer also proves no store lock is held here.
    const auto frame = store.drawRead();
    // Had the observer run before the frame was stored, drawRead would return nothing here and
    // storedWhenAnnounced would stay empty.
    if (frame) storedWhenAnnounced = frame->metadata.frameIndex;
  });
  std::thread::id producer;
  std::thread decodeQueue([&] {
    producer = std::this_thread::get_id();
    service.render(frameNumber(9));
  });
  decodeQueue.join();
  // The observer ran on the producer thread and not on the test thread, so render calls observers
  // itself instead of handing them to another thread.
  EXPECT_EQ(observedOn, producer);
  EXPECT_NE(observedOn, std::this_thread::get_id());
  EXPECT_EQ(storedWhenAnnounced, 9u);
}

TEST(RenderService, RemovedObserversAreNoLongerCalled) {
  RenderFrameStore store;
  RenderService service(store);
  service.prepare();
  int first = 0;
  int second = 0;
  // The returned token is what removeFrameUpdatedObserver needs. The other observer keeps running,
  // so first ends at 1 and second at 2.
  const auto token = service.addFrameUpdatedObserver([&] { ++first; });
  service.addFrameUpdatedObserver([&] { ++second; });
  service.render(frameNumber(1));
  service.removeFrameUpdatedObserver(token);
  service.render(frameNumber(2));
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 2);
}

ReceiverCursorState cursorAt(std::uint64_t senderTime, std::optional<CursorAppearancePayload> appearance = {}) {
  ReceiverCursorState state;
  state.senderTimestampNanoseconds = senderTime;
  // The receiver time is 1000 times the sender time, so the two timestamps never match by chance.
  state.receiverTimestampNanoseconds = senderTime * 1000;
  state.normalizedX = 0.5;
  state.isVisible = true;
  state.appearance = std::move(appearance);
  return state;
}

CursorAppearancePayload appearance(std::uint64_t signature) {
  return CursorAppearancePayload{signature, Bytes::copyOf("png"), 16, 16, 1, 1};
}

TEST(ReceiverCursorStore, SevenUpdatesKeepTheSixNewest) {
  ReceiverCursorStore store;
  for (std::uint64_t time = 1; time <= 7; ++time) store.update(cursorAt(time));
  const auto history = store.history();
  ASSERT_EQ(history.size(), 6u);
  // Updates carry times 1 to 7 and the oldest is dropped. The history runs oldest first, so entry
  // i has time i + 2.
  for (std::size_t i = 0; i < history.size(); ++i) EXPECT_EQ(history[i].senderTimestampNanoseconds, i + 2);
  EXPECT_EQ(store.snapshot()->senderTimestampNanoseconds, 7u);
}

TEST(ReceiverCursorStore, AppearanceCarriesOverToUpdatesWithoutOne) {
  struct Case {
    const char* name;
    std::vector<std::optional<CursorAppearancePayload>> updates;
    std::optional<CursorAppearancePayload> newest;
  };
  // The last case sends eight updates with an appearance only on the first. That update has left
  // the six-entry history, yet the newest update still carries its appearance.
  const std::vector<Case> cases = {
      {"first update without appearance", {std::nullopt}, std::nullopt},
      {"update without after one with A", {appearance(1), std::nullopt}, appearance(1)},
      {"carried across several updates", {appearance(1), std::nullopt, std::nullopt, std::nullopt}, appearance(1)},
      {"a new appearance replaces the old", {appearance(1), appearance(2), std::nullopt}, appearance(2)},
      {"carried past the history limit",
       {appearance(3), std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
       appearance(3)},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    ReceiverCursorStore store;
    std::uint64_t time = 1;
    for (const auto& update : testCase.updates) store.update(cursorAt(time++, update));
    EXPECT_EQ(store.snapshot()->appearance, testCase.newest);
  }
}

TEST(ReceiverCursorStore, SnapshotAgeBounds) {
  ReceiverCursorStore store;
  // An empty store returns nothing for any age bound.
  EXPECT_FALSE(store.snapshot(std::nullopt, 0));
  EXPECT_FALSE(store.snapshot(100, 0));
  ReceiverCursorState state = cursorAt(1);
  state.receiverTimestampNanoseconds = 1'000'000;
  store.update(state);

  struct Case {
    const char* name;
    std::optional<std::uint64_t> maxAge;
    std::uint64_t now;
    bool returned;
  };
  // The state was handled at 1,000,000 ns and its age is now minus that. At 1,000,500 the age is
  // 500, within a bound of 500. At 1,000,501 it is 501, which is too old. A now earlier than the
  // handling time still returns the state.
  const std::vector<Case> cases = {
      {"no maximum age, long after", std::nullopt, 9'000'000'000, true},
      {"exactly the maximum age", 500, 1'000'500, true},
      {"one nanosecond older than the maximum age", 500, 1'000'501, false},
      {"now before the state was handled", 500, 999'000, true},
      {"zero maximum age at the same instant", 0, 1'000'000, true},
      {"zero maximum age a nanosecond later", 0, 1'000'001, false},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    const auto snapshot = store.snapshot(testCase.maxAge, testCase.now);
    ASSERT_EQ(snapshot.has_value(), testCase.returned);
    if (snapshot) {
      EXPECT_EQ(*snapshot, state);
    }
  }
}

TEST(ReceiverCursorStore, ResetEmptiesTheHistory) {
  ReceiverCursorStore store;
  store.update(cursorAt(1, appearance(1)));
  store.reset();
  EXPECT_TRUE(store.history().empty());
  EXPECT_FALSE(store.snapshot());
  store.update(cursorAt(2));
  // Nothing from before the reset is carried over, so an update without an appearance has none.
  EXPECT_FALSE(store.snapshot()->appearance) << "appearance does not survive a reset";
}

}  // namespace
}  // namespace halvane
