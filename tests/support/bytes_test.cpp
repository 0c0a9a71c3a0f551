/*
 * Checks Bytes through its public calls. A slice points into the same storage block as its source
 * and keeps that block alive after the source is gone. Every block ends in ByteBlock::kPadding
 * zero bytes. A slice outside the range throws std::out_of_range. Equality looks at contents, not
 * at which block holds them.
 */
#include "support/bytes.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace halvane {
namespace {

TEST(Bytes, SliceSharesTheBlockAndOutlivesTheOriginal) {
  Bytes slice;
  {
    Bytes whole = Bytes::copyOf(std::string_view("0123456789"));
    slice = whole.slice(3, 4);
    // The slice's data pointer is the source's pointer plus the offset, so slicing copies nothing;
    // the later text() check then shows the block survived the scope.
    EXPECT_EQ(slice.data(), whole.data() + 3);
  }
  EXPECT_EQ(slice.text(), "3456");
}

TEST(Bytes, EveryBlockKeepsZeroedPaddingPastItsEnd) {
  // Size 0 checks that a block with no contents still carries the zeroed padding, read at
  // data()[0] onward.
  for (std::size_t size : {0u, 1u, 100u}) {
    Bytes bytes = Bytes::copyOf(std::string(size, 'x'));
    for (std::size_t i = 0; i < ByteBlock::kPadding; ++i) ASSERT_EQ(bytes.data()[size + i], 0) << size;
  }
  Bytes empty;
  for (std::size_t i = 0; i < ByteBlock::kPadding; ++i) ASSERT_EQ(empty.data()[i], 0);
}

TEST(Bytes, SliceOutsideTheRangeThrowsInsteadOfReadingBeyond) {
  // The bytes view "bcde"; offsets below count from the slice's start, so slice(1, 3) is "cde" and
  // slice(4), exactly at the end, is empty rather than an error.
  Bytes bytes = Bytes::copyOf(std::string_view("abcdef")).slice(1, 4);
  EXPECT_THROW(bytes.slice(2, 3), std::out_of_range);
  EXPECT_THROW(bytes.slice(5), std::out_of_range);
  // Offset plus SIZE_MAX would wrap around, and the expected outcome is still a throw.
  EXPECT_THROW(bytes.slice(1, SIZE_MAX), std::out_of_range);
  EXPECT_EQ(bytes.slice(4).size(), 0u);
  EXPECT_EQ(bytes.slice(1, 3).text(), "cde");
}

TEST(Bytes, EqualityComparesContents) {
  EXPECT_EQ(Bytes::copyOf(std::string_view("ab")), Bytes::copyOf(std::string_view("xab")).slice(1));
  EXPECT_FALSE(Bytes::copyOf(std::string_view("ab")) == Bytes::copyOf(std::string_view("ac")));
  EXPECT_EQ(Bytes(), Bytes::copyOf(std::string_view("")));
}

}  // namespace
}  // namespace halvane
