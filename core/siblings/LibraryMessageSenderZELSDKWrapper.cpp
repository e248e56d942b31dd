#include "core/siblings/LibraryMessageSenderZELSDKWrapper.h"

namespace zel {

int LibraryMessageSenderZELSDKWrapper::SendMessage(const std::string& name, const JsonValue& input,
                                                   JsonValue& output) {
  if (input.Size() == 0 || input.IsArray()) {
    return LibraryMessageSender::SendMessage(name, input, output);
  }
  JsonValue stamped(input);
  stamped["_sdk_api_version"] = kSdkApiVersion;
  return LibraryMessageSender::SendMessage(name, stamped, output);
}

}  // namespace zel
