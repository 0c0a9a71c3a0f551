#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

namespace halvane {

// A fixed-size, reference-counted block of received or built bytes. Every block keeps
// kPadding zeroed, readable bytes past its capacity so that any slice of it can be handed to
// decoders that read a little past the end of their input.
class ByteBlock {
 public:
  static constexpr std::size_t kPadding = 64;

  static std::shared_ptr<ByteBlock> create(std::size_t capacity);

  std::uint8_t* data() { return storage_.get(); }
  const std::uint8_t* data() const { return storage_.get(); }
  std::size_t capacity() const { return capacity_; }

  explicit ByteBlock(std::size_t capacity);

 private:
  std::unique_ptr<std::uint8_t[]> storage_;
  std::size_t capacity_;
};

// An immutable view of a range of a ByteBlock that keeps the block alive. Slicing never copies;
// a slice stays valid after whoever filled the block has moved on to another block.
class Bytes {
 public:
  Bytes() = default;
  Bytes(std::shared_ptr<const ByteBlock> block, std::size_t offset, std::size_t size);

  static Bytes copyOf(const void* data, std::size_t size);
  static Bytes copyOf(std::string_view text) { return copyOf(text.data(), text.size()); }
  static Bytes copyOf(std::span<const std::uint8_t> data) { return copyOf(data.data(), data.size()); }

  const std::uint8_t* data() const;
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::uint8_t operator[](std::size_t index) const { return data()[index]; }

  std::span<const std::uint8_t> span() const { return {data(), size_}; }
  std::string_view text() const { return {reinterpret_cast<const char*>(data()), size_}; }

  // The bytes [offset, offset + length). Throws std::out_of_range when the range does not lie
  // within this slice; callers that handle outside input check the range first.
  Bytes slice(std::size_t offset, std::size_t length) const;
  Bytes slice(std::size_t offset) const;

  const std::shared_ptr<const ByteBlock>& block() const { return block_; }

  // Compares contents.
  friend bool operator==(const Bytes& left, const Bytes& right);

 private:
  std::shared_ptr<const ByteBlock> block_;
  std::size_t offset_ = 0;
  std::size_t size_ = 0;
};

}  // namespace halvane
