/*
 * Tests makeResident on an anonymous mapping. Resident pages are counted with mincore before and
 * after the call. The test checks that exactly the pages the range touches become resident, and
 * that bytes already written keep their value.
 */
#include "support/resident_memory.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

namespace halvane {
namespace {

// Owns a private anonymous mmap region, whose pages stay unbacked until touched. It is not
// copyable because its destructor unmaps the region.
class AnonymousMapping {
 public:
  explicit AnonymousMapping(std::size_t size)
      : size_(size),
        data_(static_cast<std::uint8_t*>(mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0))) {}
  ~AnonymousMapping() { munmap(data_, size_); }
  AnonymousMapping(const AnonymousMapping&) = delete;
  AnonymousMapping& operator=(const AnonymousMapping&) = delete;

  std::uint8_t* data() const { return data_; }

  std::size_t residentPages() const {
    const auto pageSize = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    // One status byte per page, rounding a partial last page up.
    std::vector<unsigned char> pages((size_ + pageSize - 1) / pageSize);
    if (mincore(data_, size_, pages.data()) != 0) return 0;
    std::size_t resident = 0;
    // mincore sets the low bit of a page's byte when that page is resident.
    for (const unsigned char page : pages) resident += page & 1;
    return resident;
  }

 private:
  std::size_t size_;
  std::uint8_t* data_;
};

TEST(ResidentMemory, CommitsEveryPageOfTheRangeAndKeepsItsContents) {
  const auto pageSize = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  AnonymousMapping mapping(64 * pageSize);
  ASSERT_NE(mapping.data(), MAP_FAILED);
  mapping.data()[pageSize + 5] = 0xA5;
  // The single write faults in just page 1.
  ASSERT_EQ(mapping.residentPages(), 1u);

  // A range that starts and ends inside pages, as a heap allocation does.
  makeResident(mapping.data() + pageSize + 5, 32 * pageSize);

  // The range starts 5 bytes into page 1 and spans 32 pages, so it ends inside page 33. Pages 1
  // through 33 make 33 resident pages, counting the page already touched.
  EXPECT_EQ(mapping.residentPages(), 33u);
  EXPECT_EQ(mapping.data()[pageSize + 5], 0xA5);
  // A freshly committed anonymous page reads as zero.
  EXPECT_EQ(mapping.data()[pageSize + 6], 0);
}

}  // namespace
}  // namespace halvane
