// libFuzzer target for the frame codec, built natively (no Windows headers involved):
// Message::FromString over fuzzer-chosen chunks with a kept remainder, and ParseContent.
#include <cstddef>
#include <cstdint>
#include <string>

#include "ipc/Message.h"

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte seeds the chunk sizes; the rest is the byte stream.
  std::uint32_t seed = data[0] | 1u;
  std::string stream(reinterpret_cast<const char*>(data) + 1, size - 1);

  std::string remainder;
  std::string fed;
  std::size_t at = 0;
  while (at < stream.size()) {
    seed = seed * 1103515245u + 12345u;
    std::size_t chunk = 1 + (seed >> 16) % 97;
    if (chunk > stream.size() - at) chunk = stream.size() - at;
    std::string chunkText = stream.substr(at, chunk);
    at += chunk;
    fed += chunkText;
    std::string text = remainder + chunkText;
    auto messages = zel::ipc::Message::FromString(text, remainder);
    // The remainder is always the unused tail of what was fed.
    Check(remainder.size() <= fed.size());
    Check(fed.compare(fed.size() - remainder.size(), remainder.size(), remainder) == 0);
    for (const zel::ipc::Message& m : messages) {
      Check(m.GetId().size() == 36 || m.IsEmpty());
      std::string frame = m.ToString();
      Check(frame.size() >= zel::ipc::Message::kHeaderSize || m.GetId().size() != 36);
    }
  }

  zel::ipc::Message parsed = zel::ipc::Message::ParseContent(stream);
  if (!parsed.IsEmpty()) Check(parsed.GetContent() == stream.substr(49));
  return 0;
}
