// libFuzzer target for the frame codec, built natively (no Windows headers involved): the
// stream is cut into fuzzer-chosen chunks and fed to Message::FromPending as a receiver does,
// and to Message::FromString with a kept remainder; ParseContent gets the whole stream.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/Message.h"

namespace {

using zel::ipc::Message;

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

bool IsTail(const std::string& whole, std::string_view tail) {
  return tail.size() <= whole.size() &&
         whole.compare(whole.size() - tail.size(), tail.size(), tail.data(), tail.size()) == 0;
}

// What a cut yields apart from the fresh ids of the default messages of bad frames.
bool SameOutcome(const Message& a, const Message& b) {
  if (a.IsEmpty() != b.IsEmpty() || a.GetType() != b.GetType()) return false;
  if (a.GetLengthField() != b.GetLengthField() || a.Content() != b.Content()) return false;
  return a.GetLengthField() == "0000000" || a.GetId() == b.GetId();
}

bool ReadsAsLength(std::string_view field, std::size_t& length) {
  std::size_t i = field[0] == '+' ? 1 : 0;
  length = 0;
  for (; i < 7; ++i) {
    if (field[i] < '0' || field[i] > '9') return false;
    length = length * 10 + static_cast<std::size_t>(field[i] - '0');
  }
  return length != 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte seeds the chunk sizes; the rest is the byte stream.
  std::uint32_t seed = data[0] | 1u;
  const std::string stream(reinterpret_cast<const char*>(data) + 1, size - 1);

  Message::PendingBytes pending;
  std::vector<Message> chunked;
  std::string remainder;
  std::string fed;
  std::size_t at = 0;
  while (at < stream.size()) {
    seed = seed * 1103515245u + 12345u;
    std::size_t chunk = 1 + (seed >> 16) % 97;
    if (chunk > stream.size() - at) chunk = stream.size() - at;
    const std::string chunkText = stream.substr(at, chunk);
    at += chunk;
    fed += chunkText;

    pending.Append(chunkText.data(), chunkText.size());
    for (Message& m : Message::FromPending(pending)) chunked.push_back(std::move(m));
    Check(IsTail(fed, pending.Unused()));

    auto messages = Message::FromString(remainder + chunkText, remainder);
    // The remainder is always the unused tail of what was fed.
    Check(IsTail(fed, remainder));
    for (const Message& m : messages) {
      Check(m.GetId().size() == 36 || m.IsEmpty());
      Check(m.ToString().size() >= Message::kHeaderSize || m.GetId().size() != 36);
    }
  }

  // How the bytes were split into reads changes nothing: the whole stream in one piece gives
  // the same messages and leaves the same bytes, through either form.
  Message::PendingBytes whole;
  whole.Append(stream.data(), stream.size());
  std::vector<Message> atOnce = Message::FromPending(whole);
  Check(atOnce.size() == chunked.size());
  for (std::size_t i = 0; i < atOnce.size(); ++i) Check(SameOutcome(atOnce[i], chunked[i]));
  Check(whole.Unused() == pending.Unused());
  Check(whole.resyncing == pending.resyncing);
  std::string wholeRemainder;
  std::vector<Message> legacy = Message::FromString(stream, wholeRemainder);
  Check(legacy.size() == atOnce.size());
  for (std::size_t i = 0; i < legacy.size(); ++i) Check(SameOutcome(legacy[i], atOnce[i]));
  Check(wholeRemainder == whole.Unused());

  // Nothing waits on a damaged head: what is left is shorter than a frame header, or a frame
  // still coming whose header stands where the format puts it.
  std::string_view left = whole.Unused();
  if (left.size() >= Message::kHeaderSize) {
    std::size_t length = 0;
    Check(ReadsAsLength(left, length));
    Check(length > left.size());
    Check(left[7] == '|' && left[11] == '|' && left[48] == '|');
  }

  Message parsed = Message::ParseContent(stream);
  if (!parsed.IsEmpty()) Check(parsed.GetContent() == stream.substr(49));
  return 0;
}
