/*
 * Tests the relay that takes cursor packets from worker queues and stores each one in a
 * ReceiverCursorStore with a receiver arrival time. The relay publishes the (intent, visibility)
 * summary to the overlay callback on the main thread only when it differs from the last summary
 * recorded as published. ManualMainThread holds posted work until drain(), so tests can check that
 * nothing is published before draining. Cases cover runs of packets, reset, swapping or clearing
 * the callback, ordering from one queue and concurrent handling from two queues.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "session/receiver_cursor_packet_relay.h"
#include "support/clock.h"
#include "support/main_thread.h"
#include "support/serial_queue.h"

namespace halvane {
namespace {

using Summary = std::pair<CursorOwnershipIntent, bool>;

constexpr auto kRemote = CursorOwnershipIntent::remote;
constexpr auto kHandoff = CursorOwnershipIntent::localHandoff;
constexpr auto kHidden = CursorOwnershipIntent::hidden;

// The sender timestamp also shifts normalizedX, so every stored entry can be matched to the packet
// that produced it.
CursorStatePayload packet(std::uint64_t senderTimestamp, CursorOwnershipIntent intent, bool isVisible) {
  CursorStatePayload payload;
  payload.timestampNanoseconds = senderTimestamp;
  payload.normalizedX = 0.25 + static_cast<double>(senderTimestamp) / 1000;
  payload.normalizedY = 0.75;
  payload.isVisible = isVisible;
  payload.ownershipIntent = intent;
  return payload;
}

class ReceiverCursorPacketRelayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    relay.setOnOverlaySummaryChange(
        [this](CursorOwnershipIntent intent, bool isVisible) { published.emplace_back(intent, isVisible); });
  }

  ManualMainThread mainThread;
  ReceiverCursorStore store;
  ReceiverCursorPacketRelay relay{mainThread, store};
  std::vector<Summary> published;
};

struct PublicationCase {
  std::string name;
  std::vector<Summary> packets;
  std::vector<std::size_t> publishedIndices;
};

// Lets gtest print a case by its name rather than its bytes.
void PrintTo(const PublicationCase& publicationCase, std::ostream* stream) { *stream << publicationCase.name; }

class RelayPublicationTest : public ReceiverCursorPacketRelayTest,
                             public ::testing::WithParamInterface<PublicationCase> {};

TEST_P(RelayPublicationTest, PublishesChangesAndStoresEveryPacketWithItsArrivalTime) {
  const PublicationCase& publicationCase = GetParam();
  std::vector<std::uint64_t> handledAfter;
  std::vector<std::uint64_t> handledBefore;
  for (std::size_t i = 0; i < publicationCase.packets.size(); ++i) {
    const auto& [intent, isVisible] = publicationCase.packets[i];
    // Reading the clock just before and just after handle brackets the receiver timestamp checked
    // below.
    handledAfter.push_back(monotonicNanoseconds());
    relay.handle(packet(i + 1, intent, isVisible));
    handledBefore.push_back(monotonicNanoseconds());
  }
  // handle only posts the publication, so nothing runs until drain().
  EXPECT_TRUE(published.empty()) << "publications run only on the main thread";
  mainThread.drain();

  std::vector<Summary> expected;
  for (std::size_t index : publicationCase.publishedIndices) expected.push_back(publicationCase.packets[index]);
  EXPECT_EQ(published, expected);

  const std::vector<ReceiverCursorState> history = store.history();
  ASSERT_EQ(history.size(), publicationCase.packets.size());
  for (std::size_t i = 0; i < history.size(); ++i) {
    const CursorStatePayload sent = packet(i + 1, publicationCase.packets[i].first, publicationCase.packets[i].second);
    EXPECT_EQ(history[i].senderTimestampNanoseconds, sent.timestampNanoseconds);
    EXPECT_GE(history[i].receiverTimestampNanoseconds, handledAfter[i]);
    EXPECT_LE(history[i].receiverTimestampNanoseconds, handledBefore[i]);
    EXPECT_EQ(history[i].normalizedX, sent.normalizedX);
    EXPECT_EQ(history[i].normalizedY, sent.normalizedY);
    EXPECT_EQ(history[i].isVisible, sent.isVisible);
    EXPECT_EQ(history[i].ownershipIntent, sent.ownershipIntent);
  }
}

// Each case lists its packets and the indices expected to be published. In
// VisibleHiddenHiddenHandoff, 0 is first, 1 changes visibility, 2 repeats 1 and is skipped, and 3
// changes intent.
INSTANTIATE_TEST_SUITE_P(
    Sequences, RelayPublicationTest,
    ::testing::Values(
        PublicationCase{"IdenticalRunPublishesOnce", {{kRemote, true}, {kRemote, true}, {kRemote, true}, {kRemote, true}}, {0}},
        PublicationCase{"VisibleHiddenHiddenHandoff",
                        {{kRemote, true}, {kRemote, false}, {kRemote, false}, {kHandoff, false}},
                        {0, 1, 3}},
        PublicationCase{"VisibilityOnlyChange", {{kHidden, false}, {kHidden, true}}, {0, 1}},
        PublicationCase{"IntentOnlyChange", {{kRemote, true}, {kHandoff, true}, {kHandoff, true}}, {0, 1}}),
    [](const ::testing::TestParamInfo<PublicationCase>& info) { return info.param.name; });

// reset forgets the last published summary, so packet 2 publishes even though it equals packet 1.
// Packet 3 repeats 2 and does not publish, while the store still keeps all three.
TEST_F(ReceiverCursorPacketRelayTest, FirstPacketAfterResetPublishesEvenWhenItRepeats) {
  relay.handle(packet(1, kRemote, true));
  relay.reset();
  relay.handle(packet(2, kRemote, true));
  relay.handle(packet(3, kRemote, true));
  mainThread.drain();
  EXPECT_EQ(published, (std::vector<Summary>{{kRemote, true}, {kRemote, true}}));
  EXPECT_EQ(store.history().size(), 3u);
}

// The callback is taken when the packet is handled, so packet 1 reaches the original callback even
// though it was replaced before drain.
TEST_F(ReceiverCursorPacketRelayTest, PublicationUsesTheCallbackSetWhenThePacketWasHandled) {
  std::vector<Summary> replacement;
  relay.handle(packet(1, kRemote, true));
  relay.setOnOverlaySummaryChange(
      [&replacement](CursorOwnershipIntent intent, bool isVisible) { replacement.emplace_back(intent, isVisible); });
  relay.handle(packet(2, kHidden, false));
  mainThread.drain();
  EXPECT_EQ(published, (std::vector<Summary>{{kRemote, true}}));
  EXPECT_EQ(replacement, (std::vector<Summary>{{kHidden, false}}));
}

// With no callback, the first summary still counts as published, so the identical packet 2 is not
// sent to the new callback.
TEST_F(ReceiverCursorPacketRelayTest, ChangeHandledWithoutACallbackIsStillRecordedAsPublished) {
  relay.setOnOverlaySummaryChange(nullptr);
  relay.handle(packet(1, kRemote, true));
  relay.setOnOverlaySummaryChange(
      [this](CursorOwnershipIntent intent, bool isVisible) { published.emplace_back(intent, isVisible); });
  relay.handle(packet(2, kRemote, true));
  mainThread.drain();
  EXPECT_TRUE(published.empty());
}

TEST_F(ReceiverCursorPacketRelayTest, PublicationsFromOneQueueReachTheMainThreadInOrder) {
  constexpr int kPackets = 500;
  {
    SerialQueue listenerQueue("lumetrax.receiver.listener");
    for (int i = 0; i < kPackets; ++i) {
      listenerQueue.post([this, i] {
        // i % 2 alternates visibility, so each packet differs from the one before it and every one
        // publishes.
        const auto intent = i % 3 == 0 ? kHandoff : kRemote;
        relay.handle(packet(static_cast<std::uint64_t>(i), intent, i % 2 == 0));
      });
    }
    // sync waits until the queue has run every post. Leaving the scope then destroys the queue
    // before drain.
    listenerQueue.sync([] {});
  }
  mainThread.drain();
  ASSERT_EQ(published.size(), static_cast<std::size_t>(kPackets)) << "each packet differs from the one before";
  for (int i = 0; i < kPackets; ++i) {
    EXPECT_EQ(published[i], (Summary{i % 3 == 0 ? kHandoff : kRemote, i % 2 == 0})) << "publication " << i;
  }
}

// Two queues handle identical packets at once and exactly one publication results. After 4000
// packets, the history is capped at kHistoryLimit.
TEST_F(ReceiverCursorPacketRelayTest, TwoQueuesAtOncePublishAnUnchangedSummaryOnce) {
  constexpr int kPacketsPerQueue = 2'000;
  {
    SerialQueue listenerQueue("lumetrax.receiver.listener");
    SerialQueue datagramQueue("lumetrax.receiver.videoDatagram");
    for (int i = 0; i < kPacketsPerQueue; ++i) {
      listenerQueue.post([this, i] { relay.handle(packet(static_cast<std::uint64_t>(i), kRemote, true)); });
      datagramQueue.post([this, i] { relay.handle(packet(static_cast<std::uint64_t>(i), kRemote, true)); });
    }
    listenerQueue.sync([] {});
    datagramQueue.sync([] {});
  }
  mainThread.drain();
  EXPECT_EQ(published, (std::vector<Summary>{{kRemote, true}}));
  EXPECT_EQ(store.history().size(), ReceiverCursorStore::kHistoryLimit);
}

}  // namespace
}  // namespace halvane
