#include "ipc/Message.h"

#include <atomic>
#include <ctime>
#include <new>
#include <random>

#include "ipc/IpcLog.h"

namespace zel::ipc {

namespace {

constexpr std::size_t kLengthWidth = 7;
constexpr std::size_t kTypeOffset = 8;
constexpr std::size_t kIdOffset = 12;
constexpr std::size_t kIdSize = 36;
constexpr char kDelimiter = '|';

std::atomic<i32> g_messageCounter{0};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The 7-byte length field. A field that reads as 0 or carries a "-" (a length of thousands of
// millions) is treated as unreadable: left alone it would sit at the head of the remainder for
// good while the remainder grows with every read.
bool ReadLengthField(std::string_view field, u32& value) {
  std::size_t i = 0;
  if (field[0] == '+') i = 1;
  if (i == field.size()) return false;
  u32 n = 0;
  for (; i < field.size(); ++i) {
    if (!IsDigit(field[i])) return false;
    n = n * 10 + static_cast<u32>(field[i] - '0');
  }
  if (n == 0) return false;
  value = n;
  return true;
}

// Finds the first run of 7 digits that starts at or after a head position that only moves
// forward, so the whole resynchronisation of a buffer scans each byte once.
class DigitRunFinder {
 public:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  explicit DigitRunFinder(std::string_view data) : data_(data) {}

  std::size_t FirstRunFrom(std::size_t head) {
    if (head > scan_) {
      scan_ = head;
      count_ = 0;
    } else if (scan_ - count_ < head) {
      count_ = scan_ - head;  // digits in front of the head no longer count
    }
    while (count_ < kLengthWidth && scan_ < data_.size()) {
      count_ = IsDigit(data_[scan_]) ? count_ + 1 : 0;
      ++scan_;
    }
    return count_ >= kLengthWidth ? scan_ - kLengthWidth : kNone;
  }

 private:
  std::string_view data_;
  std::size_t scan_ = 0;
  std::size_t count_ = 0;
};

}  // namespace

std::string ZeroPad(i32 value, i32 width) {
  std::string text = std::to_string(value);
  if (width > 0 && text.size() < static_cast<std::size_t>(width)) {
    text.insert(0, static_cast<std::size_t>(width) - text.size(), '0');
  }
  return text;
}

std::string GenerateMessageId() {
  // Unsigned arithmetic: the counter wraps instead of overflowing.
  i32 counter = static_cast<i32>(static_cast<u32>(g_messageCounter.fetch_add(1)) + 1u);
  static const char kHex[] = "0123456789ABCDEF";
  std::string id;
  try {
    std::mt19937 generator(static_cast<u32>(std::time(nullptr)));
    id.reserve(kIdSize);
    for (int i = 0; i < 18; ++i) id.push_back(kHex[generator() >> 28]);
  } catch (const std::bad_alloc&) {
    id.assign(18, '0');
  }
  id += ZeroPad(counter, 18);
  return id;
}

Message::Message() : id_(GenerateMessageId()), length_("0000000") {}

void Message::SetContent(const std::string& text) {
  payload_ = text;
  // The size ToString would give with the previous length field, without building the frame.
  std::size_t size = length_.size() + 1 + ZeroPad(type_, 3).size() + 1 + id_.size() + 1 +
                     payload_.size();
  length_ = ZeroPad(static_cast<i32>(size), 7);
}

std::string Message::ToString() const {
  std::string type = ZeroPad(type_, 3);
  std::string frame;
  frame.reserve(length_.size() + type.size() + id_.size() + payload_.size() + 3);
  frame += length_;
  frame += kDelimiter;
  frame += type;
  frame += kDelimiter;
  frame += id_;
  frame += kDelimiter;
  frame += payload_;
  return frame;
}

Message Message::ParseContent(const std::string& frame) { return ParseFrame(frame); }

Message Message::ParseFrame(std::string_view frame) {
  auto fail = [&](const std::string& what) {
    IpcLog("Warn", what + LogExcerpt(std::string(frame)));
    return Message();
  };
  if (frame.size() < kHeaderSize) {
    return fail("Message::ParseContent: content too short. length=" +
                std::to_string(frame.size()) + " minimum=" + std::to_string(kHeaderSize) +
                ". content: ");
  }
  if (frame[kLengthWidth] != kDelimiter) {
    return fail("Message::ParseContent: missing delimiter after length field. content: ");
  }
  if (frame[kIdOffset - 1] != kDelimiter) {
    return fail("Message::ParseContent: missing delimiter after type field. content: ");
  }
  i32 type = 0;
  for (std::size_t i = kTypeOffset; i < kTypeOffset + 3; ++i) {
    if (!IsDigit(frame[i])) {
      return fail("Message::ParseContent: non-numeric type_str. content: ");
    }
    type = type * 10 + (frame[i] - '0');
  }
  if (frame[kHeaderSize - 1] != kDelimiter) {
    return fail("Message::ParseContent: missing delimiter after uuid field. content: ");
  }
  Message message;
  message.length_.assign(frame.substr(0, kLengthWidth));
  message.type_ = type;
  message.id_.assign(frame.substr(kIdOffset, kIdSize));
  message.payload_.assign(frame.substr(kHeaderSize));
  return message;
}

std::vector<Message> Message::FromString(const std::string& data, std::string& remainder) {
  std::vector<Message> messages;
  std::string_view buffer(data);
  std::size_t head = 0;
  DigitRunFinder finder(buffer);
  bool resyncing = false;
  while (buffer.size() - head >= kLengthWidth) {
    u32 length = 0;
    if (ReadLengthField(buffer.substr(head, kLengthWidth), length)) {
      if (length > buffer.size() - head) break;  // the frame is not complete yet
      resyncing = false;
      messages.push_back(ParseFrame(buffer.substr(head, length)));
      head += length;
      continue;
    }
    // One line per damaged stretch, with a bounded excerpt: garbage costs linear time and log.
    if (!resyncing) {
      IpcLog("Fatal",
             "Message::FromString: failed to parse len_str. error: bad lexical cast: source type "
             "value could not be interpreted as target. message_string: " +
                 LogExcerpt(data));
      resyncing = true;
    }
    std::size_t run = finder.FirstRunFrom(head);
    if (run != DigitRunFinder::kNone && run > head && run + kLengthWidth < buffer.size() &&
        buffer[run + kLengthWidth] == kDelimiter) {
      head = run;
    } else {
      head += 1;
    }
  }
  remainder = data.substr(head);
  return messages;
}

}  // namespace zel::ipc
