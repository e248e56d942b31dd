#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "foundation/Types.h"

// The frame codec of the IPC library: pure code, no platform headers, so it also builds
// natively (fuzzing).

namespace zel::ipc {

// One frame on the wire: 7-digit length of the whole frame | 3-digit type | 36-char id | payload.
class Message {
 public:
  static constexpr std::size_t kHeaderSize = 49;
  static constexpr i32 kTypePlain = 0;
  static constexpr i32 kTypeRequest = 1;
  static constexpr i32 kTypeReply = 2;

  // Draws a fresh id; empty payload, length field "0000000", type 0.
  Message();

  std::string GetId() const { return id_; }
  void SetId(const std::string& id) { id_ = id; }
  i32 GetType() const { return type_; }
  void SetType(i32 type) { type_ = type; }
  std::string GetContent() const { return payload_; }
  const std::string& Content() const { return payload_; }
  i32 GetContentLength() const { return static_cast<i32>(payload_.size()); }
  bool IsEmpty() const { return payload_.empty(); }
  const std::string& GetLengthField() const { return length_; }

  // Sets the payload and recomputes the length field from the frame size.
  void SetContent(const std::string& text);

  // The frame: the length field as stored (not recomputed), type, id, payload.
  std::string ToString() const;

  // Decodes one frame; on damage logs one "Warn" line and returns a default message.
  static Message ParseContent(const std::string& frame);

  // What one receiver has read and not yet cut into frames. The bytes stay in one buffer that
  // is used up from an offset, so a frame that arrives in many pieces is copied about once,
  // not once a piece.
  struct PendingBytes {
    std::string bytes;
    std::size_t offset = 0;  // the bytes before it are used up
    bool resyncing = false;  // inside a damaged stretch, which is logged once

    // Adds bytes read; drops the used-up front when it is at least as long as the rest.
    void Append(const char* data, std::size_t size);
    std::string_view Unused() const { return std::string_view(bytes).substr(offset); }
  };

  // Cuts the complete frames out of pending's unused bytes and moves its offset past them.
  // A frame is cut at its length field once its 49-byte header shows the separators where the
  // frame format puts them; in step, a frame shorter than a header is cut as it stands (the
  // parser reports it). A head that is unreadable, or whose header shows separators elsewhere,
  // is damage: logged once per damaged stretch and skipped byte by byte until a header that
  // fits starts. How the bytes were split into reads does not change the frames. Linear in the
  // bytes received.
  static std::vector<Message> FromPending(PendingBytes& pending);

  // The same cut for a caller that keeps its remainder as text: data is its previous
  // remainder followed by the new bytes; the unused tail goes into remainder. Without the
  // pending state a damaged stretch that spans calls is logged once a call, and a short frame
  // head met at its start is cut rather than skipped.
  static std::vector<Message> FromString(const std::string& data, std::string& remainder);

  // Ids, length fields and payloads equal; the type is not compared.
  friend bool operator==(const Message& a, const Message& b) {
    return a.id_ == b.id_ && a.length_ == b.length_ && a.payload_ == b.payload_;
  }
  friend bool operator!=(const Message& a, const Message& b) { return !(a == b); }

 private:
  static Message ParseFrame(std::string_view frame);
  // The cut of FromPending over buffer from head, which it moves past what it used.
  static std::vector<Message> CutFrames(std::string_view buffer, std::size_t& head,
                                        bool& resyncing);

  std::string id_;
  std::string payload_;
  std::string length_;
  i32 type_ = 0;
};

// 18 random upper-case hex digits from a generator seeded with the current second (so ids of
// one second share them), then the process-wide message counter padded to 18 digits.
std::string GenerateMessageId();

// Decimal text padded on the left with "0" to width; never cut.
std::string ZeroPad(i32 value, i32 width);

}  // namespace zel::ipc
