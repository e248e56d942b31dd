#pragma once

#include <string>
#include <vector>

namespace zelcs {

// The wire frame as the service sees it: "LLLLLLL|TTT|<36-char id>|payload", where the
// 7-digit length counts the whole frame. Written here from the protocol's description on
// purpose, so that a misreading shared with the library's own codec still shows up in tests.
struct Frame {
  int type = 0;
  std::string id;
  std::string payload;
};

constexpr size_t kFrameHeaderSize = 49;

std::string EncodeFrame(int type, const std::string& id, const std::string& payload);

// A new 36-character id: 18 hexadecimal digits then an 18-digit counter.
std::string NewFrameId();

// Cuts complete frames off the front of a byte stream; keeps the rest for the next read.
class FrameDecoder {
 public:
  // Appends bytes and returns the frames completed by them. Damaged bytes (an unreadable
  // length field or a frame too short for its header) are skipped up to the next place that
  // looks like a frame start and counted in damagedBytes.
  std::vector<Frame> Feed(const std::string& bytes);
  size_t pendingBytes() const { return buffer_.size(); }
  size_t damagedBytes() const { return damaged_; }

 private:
  void Drop(size_t count);

  std::string buffer_;
  size_t damaged_ = 0;
};

}  // namespace zelcs
