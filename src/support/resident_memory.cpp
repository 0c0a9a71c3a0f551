#include "support/resident_memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>

namespace halvane {
namespace {

#ifndef MADV_POPULATE_WRITE
constexpr int MADV_POPULATE_WRITE = 23;
#endif

}  // namespace

void makeResident(std::uint8_t* data, std::size_t size) {
  if (size == 0) return;
  const auto pageSize = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  const auto begin = start & ~(pageSize - 1);
  const auto end = start + size;
  if (madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE) == 0) return;

  // Kernels before 5.14 lack the advice; touching each page faults it in all the same. Only bytes
  // of the range itself are touched, each read and written back unchanged.
  for (std::uintptr_t page = begin; page < end; page += pageSize) {
    auto* byte = reinterpret_cast<volatile std::uint8_t*>(std::max(page, start));
    *byte = *byte;
  }
}

}  // namespace halvane
