#pragma once

#include <cstddef>
#include <cstdint>

namespace halvane {

// Commits the pages behind [data, data + size) now, in one call into the kernel, so that the
// first writes into them (a socket read, say) do not stop at every page for a fault. The contents
// are left as they are.
void makeResident(std::uint8_t* data, std::size_t size);

}  // namespace halvane
