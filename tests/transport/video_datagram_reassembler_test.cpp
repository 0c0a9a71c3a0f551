/*
 * Unit tests for VideoDatagramReassembler, whose insert(frame, chunk, count, bytes, arrival time)
 * returns the frame only for the chunk that completes it. The tests cover the rules it keeps:
 * chunks in chunk order, the first copy of a duplicate kept, and a window of two frames behind the
 * newest. They also cover at most three assemblies, a 150 ms age limit with times in nanoseconds,
 * a restart when the count changes, rejected positions, reset, and no wraparound at the top index.
 */
#include "transport/video_datagram_reassembler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace halvane {
namespace {

// Nonzero so that a test can subtract 500 ms from it without the unsigned value wrapping:
// 1,000,000,000 - 500,000,000 = 500,000,000.
constexpr std::uint64_t kStart = 1'000'000'000;

Bytes text(const std::string& value) { return Bytes::copyOf(value); }

std::string asText(const std::optional<Bytes>& bytes) { return bytes ? std::string(bytes->text()) : "<none>"; }

class ReassemblerTest : public ::testing::Test {
 protected:
  // Starts frame `index` with the first of `count` chunks, so that it stays incomplete.
  void startFrame(std::uint64_t index, std::int64_t count = 2, std::uint64_t at = kStart) {
    // With only chunk 0 of at least two present, insert must return nothing.
    EXPECT_FALSE(reassembler.insert(index, 0, count, text("a" + std::to_string(index)), at));
  }
  // Whether frame `index` (two chunks) still has its first chunk: the second completes it only then.
  bool stillAssembling(std::uint64_t index, std::uint64_t at = kStart) {
    // A true answer means chunk 1 completed the frame, which also takes it out of the reassembler.
    return reassembler.insert(index, 1, 2, text("b"), at).has_value();
  }

  VideoDatagramReassembler reassembler;
};

TEST_F(ReassemblerTest, ChunksInReverseOrderYieldTheFrameInChunkOrder) {
  EXPECT_FALSE(reassembler.insert(7, 2, 3, text("C"), kStart));
  EXPECT_FALSE(reassembler.insert(7, 1, 3, text("B"), kStart));
  auto frame = reassembler.insert(7, 0, 3, text("A"), kStart);
  EXPECT_EQ(asText(frame), "ABC");
  EXPECT_EQ(reassembler.assemblyCount(), 0u);
}

// The frame's block holds exactly the 8 data bytes and is filled by copying each byte once, and
// the kPadding bytes after the data read as zero.
TEST_F(ReassemblerTest, CompletedFrameIsOneExactCopyWithReadablePaddingBehindIt) {
  EXPECT_FALSE(reassembler.insert(1, 0, 2, text("0123"), kStart));
  auto frame = reassembler.insert(1, 1, 2, text("4567"), kStart);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->block()->capacity(), 8u);
  EXPECT_EQ(reassembler.copiedByteCount(), 8u);
  for (std::size_t index = 0; index < ByteBlock::kPadding; ++index) EXPECT_EQ(frame->data()[8 + index], 0);
}

// The second copy of chunk 0 is ignored, so "second" never shows up in the result.
TEST_F(ReassemblerTest, DuplicateChunkCountsOnceAndTheFirstCopyIsKept) {
  EXPECT_FALSE(reassembler.insert(3, 0, 2, text("first"), kStart));
  EXPECT_FALSE(reassembler.insert(3, 0, 2, text("second"), kStart));
  EXPECT_EQ(asText(reassembler.insert(3, 1, 2, text("|end"), kStart)), "first|end");
}

TEST_F(ReassemblerTest, FrameWindowBehindTheNewestFrame) {
  struct Case {
    std::uint64_t newFrame;
    bool keeps10;
    bool keeps11;
  };
  // 14 - 2 = 12 removes both; 13 - 2 = 11 removes 10 only; 12 keeps both.
  for (const Case& test : {Case{14, false, false}, Case{13, false, true}, Case{12, true, true}}) {
    SCOPED_TRACE(test.newFrame);
    // Reset each round so the newest index of the previous round does not carry over.
    reassembler.reset();
    startFrame(10);
    startFrame(11);
    startFrame(test.newFrame);
    EXPECT_EQ(stillAssembling(11), test.keeps11);
    EXPECT_EQ(stillAssembling(10), test.keeps10);
  }
}

// Frame 5 arrives after 9 and is more than two behind it, yet still gets its own assembly.
TEST_F(ReassemblerTest, LateFrameStartsAnAssemblyWithoutAWindowFilter) {
  startFrame(9);
  startFrame(5);
  EXPECT_EQ(reassembler.assemblyCount(), 2u);
  EXPECT_TRUE(stillAssembling(5));
}

// After 9, 5 and 8, frame 7 makes a fourth assembly, so the lowest, 5, is dropped and three
// remain.
TEST_F(ReassemblerTest, FourFramesInProgressDropTheLowest) {
  startFrame(9);
  startFrame(5);  // late: no window filter runs for it
  startFrame(8);
  startFrame(7);
  EXPECT_EQ(reassembler.assemblyCount(), 3u);
  EXPECT_FALSE(stillAssembling(5));
  EXPECT_TRUE(stillAssembling(7));
  EXPECT_TRUE(stillAssembling(8));
  EXPECT_TRUE(stillAssembling(9));
}

// Frame 6 has a single chunk, so it completes on arrival. It is returned even though it would be a
// fourth frame, and the three partial frames remain.
TEST_F(ReassemblerTest, FrameCompletingOnTheChunkThatOverfillsTheMapIsStillReturned) {
  startFrame(9);
  startFrame(8);
  startFrame(7);
  EXPECT_EQ(asText(reassembler.insert(6, 0, 1, text("late"), kStart)), "late");
  EXPECT_EQ(reassembler.assemblyCount(), 3u);
}

// Exactly 150,000,000 ns after the first chunk the frame still completes; one nanosecond later the
// assembly has been discarded.
TEST_F(ReassemblerTest, AssemblyOlderThan150MillisecondsIsDiscarded) {
  struct Case {
    std::uint64_t elapsed;
    bool completes;
  };
  for (const Case& test : {Case{150'000'000, true}, Case{150'000'001, false}}) {
    SCOPED_TRACE(test.elapsed);
    reassembler.reset();
    startFrame(4, 2, kStart);
    EXPECT_EQ(stillAssembling(4, kStart + test.elapsed), test.completes);
  }
}

// An arrival 500 ms before the first chunk counts as age zero, not as an unsigned difference near
// the maximum, so the frame completes.
TEST_F(ReassemblerTest, ArrivalTimeEarlierThanTheFirstChunkCountsAsNoAge) {
  startFrame(4, 2, kStart);
  EXPECT_TRUE(stillAssembling(4, kStart - 500'000'000));
}

// Chunk 0 with a count of 3 discards the assembly begun with a count of 2, so "old" does not
// appear in the result.
TEST_F(ReassemblerTest, ChangedChunkCountRestartsTheFrame) {
  EXPECT_FALSE(reassembler.insert(8, 0, 2, text("old"), kStart));
  EXPECT_FALSE(reassembler.insert(8, 0, 3, text("x"), kStart));
  EXPECT_FALSE(reassembler.insert(8, 1, 3, text("y"), kStart));
  EXPECT_EQ(asText(reassembler.insert(8, 2, 3, text("z"), kStart)), "xyz");
}

// A one-chunk frame is never stored; every copy of it is returned, and no assembly is left behind.
TEST_F(ReassemblerTest, OneChunkFrameIsReturnedAtOnceAndAgainWhenRepeated) {
  EXPECT_EQ(asText(reassembler.insert(2, 0, 1, text("only"), kStart)), "only");
  EXPECT_EQ(asText(reassembler.insert(2, 0, 1, text("only"), kStart)), "only");
  EXPECT_EQ(reassembler.assemblyCount(), 0u);
}

// Two empty chunks sent in reverse order complete an empty frame.
TEST_F(ReassemblerTest, EmptyChunksAssembleToAnEmptyFrame) {
  EXPECT_FALSE(reassembler.insert(2, 1, 2, Bytes(), kStart));
  auto frame = reassembler.insert(2, 0, 2, Bytes(), kStart);
  ASSERT_TRUE(frame);
  EXPECT_TRUE(frame->empty());
}

// A position equal to the count, a negative position, a count of 0 and a count of 65,536 are all
// ignored without opening an assembly.
TEST_F(ReassemblerTest, ChunkPositionsOutsideTheFrameAreIgnored) {
  EXPECT_FALSE(reassembler.insert(1, 2, 2, text("x"), kStart));
  EXPECT_FALSE(reassembler.insert(1, -1, 2, text("x"), kStart));
  EXPECT_FALSE(reassembler.insert(1, 0, 0, text("x"), kStart));
  EXPECT_FALSE(reassembler.insert(1, 0, 65'536, text("x"), kStart));
  EXPECT_EQ(reassembler.assemblyCount(), 0u);
}

// Without the reset, frames 3 and 4 would lie far behind newest index 100.
TEST_F(ReassemblerTest, ResetForgetsAssembliesAndTheNewestIndex) {
  startFrame(100);
  reassembler.reset();
  EXPECT_EQ(reassembler.assemblyCount(), 0u);
  startFrame(3);
  startFrame(4);
  EXPECT_TRUE(stillAssembling(3));  // with 100 forgotten, 3 is within the window again
}

// Frame top - 2 must not wrap when the window is worked out for top, so top - 1 survives.
// Afterwards 0 and 1 join top, leaving three assemblies.
TEST_F(ReassemblerTest, HighestPossibleFrameIndicesDoNotWrap) {
  const std::uint64_t top = ~std::uint64_t{0};
  startFrame(top - 1);
  startFrame(top);
  EXPECT_TRUE(stillAssembling(top - 1));
  startFrame(0);
  startFrame(1);
  EXPECT_EQ(reassembler.assemblyCount(), 3u);
}

}  // namespace
}  // namespace halvane
