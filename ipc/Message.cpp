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
// A pending buffer that held a frame bigger than this gives its memory back once used up;
// smaller ones keep it for the next frames.
constexpr std::size_t kRetainedCapacity = 256 * 1024;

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

// Whether the separators of a frame starting at `at` stand where the frame format puts them;
// its 49 header bytes must be there.
bool SeparatorsInPlace(std::string_view buffer, std::size_t at) {
  return buffer[at + kLengthWidth] == kDelimiter && buffer[at + kIdOffset - 1] == kDelimiter &&
         buffer[at + Message::kHeaderSize - 1] == kDelimiter;
}

// The bounded excerpt of LogExcerpt, taken from a view without copying the rest.
std::string Excerpt(std::string_view text) {
  std::string head(text.substr(0, kLogExcerptBytes));
  if (text.size() <= kLogExcerptBytes) return head;
  return head + "...(" + std::to_string(text.size()) + " bytes)";
}

// The random half of the ids made in one second. The generator is seeded with that second, so
// all ids of the second share these digits; each thread draws them once a second instead of
// seeding a new generator for every id.
struct RandomHalf {
  std::time_t second = 0;
  bool drawn = false;
  char digits[18] = {};
};

thread_local RandomHalf t_randomHalf;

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
  RandomHalf& half = t_randomHalf;
  std::time_t now = std::time(nullptr);
  if (!half.drawn || half.second != now) {
    std::mt19937 generator(static_cast<u32>(now));
    for (char& digit : half.digits) digit = kHex[generator() >> 28];
    half.second = now;
    half.drawn = true;
  }
  std::string id;
  try {
    id.reserve(kIdSize);
    id.append(half.digits, sizeof half.digits);
  } catch (const std::bad_alloc& e) {
    IpcLogCaught("GenerateMessageId", e.what());
    id.assign(18, '0');
  }
  id += ZeroPad(counter, 18);
  return id;
}

Message::Message() : id_(GenerateMessageId()), length_("0000000") {}

void Message::SetContent(const std::string& text) { SetContent(std::string(text)); }

void Message::SetContent(std::string&& text) {
  payload_ = std::move(text);
  // The size ToString would give with the previous length field, without building the frame.
  std::size_t size = length_.size() + 1 + ZeroPad(type_, 3).size() + 1 + id_.size() + 1 +
                     payload_.size();
  length_ = ZeroPad(static_cast<i32>(size), 7);
}

std::string Message::ToString() const {
  std::string frame;
  WriteFrame(frame);
  return frame;
}

void Message::WriteFrame(std::string& frame) const {
  std::string type = ZeroPad(type_, 3);
  frame.clear();
  frame.reserve(length_.size() + type.size() + id_.size() + payload_.size() + 3);
  frame += length_;
  frame += kDelimiter;
  frame += type;
  frame += kDelimiter;
  frame += id_;
  frame += kDelimiter;
  frame += payload_;
}

Message Message::ParseContent(const std::string& frame) { return ParseFrame(frame); }

Message Message::ParseFrame(std::string_view frame) {
  auto fail = [&](const std::string& what) {
    IpcLog("Warn", what + Excerpt(frame));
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

std::vector<Message> Message::CutFrames(std::string_view buffer, std::size_t& head,
                                        bool& resyncing) {
  std::vector<Message> messages;
  while (buffer.size() - head >= kLengthWidth) {
    const std::size_t available = buffer.size() - head;
    const bool headerHere = available >= kHeaderSize;
    // A quick no: with the header here, a frame start has its first separator after 7 bytes.
    bool damaged = resyncing && headerHere && buffer[head + kLengthWidth] != kDelimiter;
    u32 length = 0;
    if (!damaged) damaged = !ReadLengthField(buffer.substr(head, kLengthWidth), length);
    if (!damaged && length < kHeaderSize) {
      // Too short to hold its own separators: cut as it stands in step (the parser reports
      // it), never taken as the end of a damaged stretch.
      if (resyncing) {
        damaged = true;
      } else if (length > available) {
        break;
      } else {
        messages.push_back(ParseFrame(buffer.substr(head, length)));
        head += length;
        continue;
      }
    }
    if (!damaged) {
      if (!headerHere) break;  // judged when the header is here
      if (SeparatorsInPlace(buffer, head)) {
        resyncing = false;
        if (length > available) break;  // the frame is not complete yet
        messages.push_back(ParseFrame(buffer.substr(head, length)));
        head += length;
        continue;
      }
    }
    // One line per damaged stretch, with a bounded excerpt: garbage costs linear time and log.
    if (!resyncing) {
      IpcLog("Fatal",
             "Message::FromString: failed to parse len_str. error: bad lexical cast: source type "
             "value could not be interpreted as target. message_string: " +
                 Excerpt(buffer));
      resyncing = true;
    }
    head += 1;
  }
  return messages;
}

void Message::PendingBytes::Append(const char* data, std::size_t size) {
  if (offset == bytes.size()) {
    // All used up: start again at the front, and let a buffer that held a big frame go.
    if (bytes.capacity() > kRetainedCapacity) {
      std::string().swap(bytes);
    } else {
      bytes.clear();
    }
    offset = 0;
  } else if (offset >= bytes.size() - offset) {
    // Moves no more bytes than were used up since the last move: linear overall.
    bytes.erase(0, offset);
    offset = 0;
  }
  bytes.append(data, size);
}

std::vector<Message> Message::FromPending(PendingBytes& pending) {
  std::size_t head = 0;
  std::vector<Message> messages =
      CutFrames(pending.Unused(), head, pending.resyncing);
  pending.offset += head;
  return messages;
}

std::vector<Message> Message::FromString(const std::string& data, std::string& remainder) {
  std::size_t head = 0;
  bool resyncing = false;
  std::vector<Message> messages = CutFrames(data, head, resyncing);
  remainder = data.substr(head);
  return messages;
}

}  // namespace zel::ipc
