/*
 * Builds and parses the frames that travel over the pipe. EncodeFrame joins the fields into one
 * string; Feed does the reverse on a buffer that survives between calls, so a frame may arrive in
 * pieces. Bytes that cannot start a frame go through Drop, which removes and counts them, while a
 * complete frame is erased without being counted.
 */
#include "FrameCodec.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>

namespace zelcs {

namespace {

std::string Pad(long long value, int width) {
  std::string text = std::to_string(value);
  while (static_cast<int>(text.size()) < width) text.insert(text.begin(), '0');
  return text;
}

bool AllDigits(const std::string& text, size_t from, size_t count) {
  if (from + count > text.size()) return false;
  for (size_t i = from; i < from + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}

// Whether a frame header starts at pos: 7 digits, '|', 3 digits, '|'.
bool LooksLikeHeader(const std::string& text, size_t pos) {
  return AllDigits(text, pos, 7) && pos + 12 <= text.size() && text[pos + 7] == '|' &&
         AllDigits(text, pos + 8, 3) && text[pos + 11] == '|';
}

}  // namespace

std::string EncodeFrame(int type, const std::string& id, const std::string& payload) {
  // The length covers header and payload: a 2-byte payload gives 49 + 2, written as "0000051".
  std::string frame = Pad(static_cast<long long>(kFrameHeaderSize + payload.size()), 7);
  frame += '|';
  frame += Pad(type, 3);
  frame += '|';
  frame += id;
  frame += '|';
  frame += payload;
  return frame;
}

std::string NewFrameId() {
  static std::atomic<long long> counter{0};
  static std::mt19937_64 random{static_cast<unsigned long long>(
      std::chrono::steady_clock::now().time_since_epoch().count())};
  static const char kHex[] = "0123456789ABCDEF";
  std::string id;
  // The shift keeps the top four bits, 0 to 15, which index one hexadecimal digit.
  for (int i = 0; i < 18; ++i) id += kHex[random() >> 60];
  return id + Pad(++counter, 18);
}

std::vector<Frame> FrameDecoder::Feed(const std::string& bytes) {
  buffer_ += bytes;
  std::vector<Frame> frames;
  while (buffer_.size() >= 7) {
    // With 7 to 11 bytes only the digits can be judged; the separators are checked once 12 have
    // arrived.
    bool headerBroken = !AllDigits(buffer_, 0, 7) ||
                        (buffer_.size() >= 12 && !LooksLikeHeader(buffer_, 0));
    if (headerBroken) {
      // Starting at 1 guarantees progress past the broken first byte.
      size_t next = 1;
      while (next < buffer_.size() && !LooksLikeHeader(buffer_, next)) ++next;
      if (next < buffer_.size()) {
        Drop(next);
        continue;
      }
      // No header in sight: keep a tail that may be the start of one.
      Drop(buffer_.size() > 11 ? buffer_.size() - 11 : 1);
      break;
    }
    size_t length = std::stoul(buffer_.substr(0, 7));
    if (length < kFrameHeaderSize) {
      Drop(1);
      continue;
    }
    if (length > buffer_.size()) break;  // incomplete, wait for more
    // At least 49 bytes are present here, so index 48, the separator after the id at 12 to 47,
    // exists.
    if (buffer_[48] != '|') {
      Drop(1);
      continue;
    }
    Frame frame;
    frame.type = std::stoi(buffer_.substr(8, 3));
    frame.id = buffer_.substr(12, 36);
    frame.payload = buffer_.substr(kFrameHeaderSize, length - kFrameHeaderSize);
    frames.push_back(std::move(frame));
    buffer_.erase(0, length);
  }
  return frames;
}

void FrameDecoder::Drop(size_t count) {
  damaged_ += count;
  buffer_.erase(0, count);
}

}  // namespace zelcs
