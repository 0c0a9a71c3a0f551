/*
 * Implements padded byte blocks and the bounds-checked, non-copying views over them. ByteBlock
 * allocates its capacity plus kPadding bytes and zeroes only the padding. Bytes holds a shared
 * block reference, an offset and a size, and checks every range against its block or parent slice.
 */
#include "support/bytes.h"

#include <cstring>
#include <stdexcept>

namespace halvane {
namespace {

// What an empty Bytes points at, so that even it offers the padding.
alignas(64) constexpr std::uint8_t kEmptyPadding[ByteBlock::kPadding] = {};

}  // namespace

ByteBlock::ByteBlock(std::size_t capacity)
    : storage_(new std::uint8_t[capacity + kPadding]), capacity_(capacity) {
  std::memset(storage_.get() + capacity, 0, kPadding);
}

std::shared_ptr<ByteBlock> ByteBlock::create(std::size_t capacity) {
  return std::make_shared<ByteBlock>(capacity);
}

Bytes::Bytes(std::shared_ptr<const ByteBlock> block, std::size_t offset, std::size_t size)
    : block_(std::move(block)), offset_(offset), size_(size) {
  // A null block allows only the empty range. Otherwise size is compared with capacity − offset,
  // which cannot wrap once offset ≤ capacity, whereas offset + size could.
  if (!block_ ? (offset != 0 || size != 0) : (offset > block_->capacity() || size > block_->capacity() - offset)) {
    throw std::out_of_range("Bytes range outside its block");
  }
}

Bytes Bytes::copyOf(const void* data, std::size_t size) {
  auto block = ByteBlock::create(size);
  // A zero size skips memcpy, so a null pointer with size 0 is accepted.
  if (size > 0) std::memcpy(block->data(), data, size);
  return Bytes(std::move(block), 0, size);
}

const std::uint8_t* Bytes::data() const { return block_ ? block_->data() + offset_ : kEmptyPadding; }

Bytes Bytes::slice(std::size_t offset, std::size_t length) const {
  if (offset > size_ || length > size_ - offset) throw std::out_of_range("Bytes slice outside its range");
  // The check above admits only offset 0 and length 0 for an empty default view, so it stays
  // empty.
  if (!block_) return {};
  return Bytes(block_, offset_ + offset, length);
}

Bytes Bytes::slice(std::size_t offset) const {
  if (offset > size_) throw std::out_of_range("Bytes slice outside its range");
  return slice(offset, size_ - offset);
}

bool operator==(const Bytes& left, const Bytes& right) {
  // Compares content only, so two empty views are equal whatever blocks they reference.
  return left.size_ == right.size_ && (left.size_ == 0 || std::memcmp(left.data(), right.data(), left.size_) == 0);
}

}  // namespace halvane
