#pragma once

#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "video_source.h"

namespace halvane::sender {

// Pictures of the first video stream of a file, decoded with libavformat / libavcodec and scaled
// to the requested size; the file starts over at its end.
class FileVideoSource : public VideoSource {
 public:
  struct OpenError {
    std::string message;
  };

  // Absent sizes take the file's own picture size, rounded down to even numbers.
  static std::variant<std::unique_ptr<FileVideoSource>, OpenError> open(const std::string& path,
                                                                       std::optional<int> width,
                                                                       std::optional<int> height);
  ~FileVideoSource() override;

  int width() const override { return width_; }
  int height() const override { return height_; }
  bool nextPicture(std::uint64_t frameIndex, BgraPicture& picture) override;

 private:
  struct Decoder;
  FileVideoSource(std::unique_ptr<Decoder> decoder, int width, int height);

  std::unique_ptr<Decoder> decoder_;
  int width_;
  int height_;
};

}  // namespace halvane::sender
