#pragma once

#include "core/siblings/LibraryMessageSender.h"

namespace zel {

// A sibling of the SDK family that is told which SDK version speaks to it.
class LibraryMessageSenderZELSDKWrapper : public LibraryMessageSender {
 public:
  static constexpr const char* kSdkApiVersion = "7.0.4.0";

  using LibraryMessageSender::LibraryMessageSender;

  // An object with members gets "_sdk_api_version" (replacing any value) before it is sent.
  int SendMessage(const std::string& name, const JsonValue& input, JsonValue& output) override;
};

}  // namespace zel
