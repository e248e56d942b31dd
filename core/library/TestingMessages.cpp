// The messages of testing: a host's automated tests set testing flags and test callbacks.
#include <string>

#include "core/testing/TestingCallbackAddress.h"
#include "core/testing/TestingManager.h"
#include "core/library/ZelSDKCoreMessageHandler.h"
#include "foundation/Log.h"
#include "foundation/TextUtils.h"
#include "foundation/ResultCodes.h"

namespace zel {

namespace {

bool IsBlockingOptin() {
  return TestingManager::TestingModeFlags(TestingManager::TMF_BlockingOptin, 0) != 0;
}

// The callback text names an address (hexadecimal) that is not code of a loaded module.
bool NamesForeignCallback(const JsonValue& input) {
  const char* member = input.HasMember("_rawCallback") ? "_rawCallback" : "callback";
  u64 address = 0;
  TryParseUInt64(input.GetMember(member).AsString(), address);
  if (address == 0 || IsExecutableModuleAddress(address)) return false;
  ZEL_LOG(kLogError, "SetTestingCallback: %s %s is not code of a loaded module; refused", member,
          input.GetMember(member).AsString().c_str());
  return true;
}

}  // namespace

i32 ZelSDKCoreMessageHandler::OnSetTestingFlags(MessageRecord& record) {
  const bool before = IsBlockingOptin();
  const i32 result = TestingManager::SetTestingFlags(record.input);
  if (IsBlockingOptin() != before) {
    ClearOptInCacheAndNotify("Testing flag TMF_BlockingOptin updated");
  }
  return result;
}

i32 ZelSDKCoreMessageHandler::OnSetTestingCallback(MessageRecord& record) {
  // Refused before anything changes: the product's callback set before stays as it was.
  if (NamesForeignCallback(record.input)) return kResultInvalidArgs;
  return TestingManager::SetTestingCallback(record.input);
}

}  // namespace zel
