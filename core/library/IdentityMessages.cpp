// The messages of identity and versions: device identifiers, the hash of a host buffer and
// the file version of a module. All four also answer while collection is disabled.
#include <string>

#include "core/library/ModuleVersion.h"
#include "core/library/ZelSDKCoreMessageHandler.h"
#include "foundation/TextUtils.h"
#include "platform/DeviceIdentity.h"
#include "platform/FileIo.h"
#include "foundation/ResultCodes.h"

namespace zel {

i32 ZelSDKCoreMessageHandler::OnGetDeviceID(MessageRecord& record) {
  record.output["deviceID"] = GetDeviceIDString();
  return kResultOk;
}

i32 ZelSDKCoreMessageHandler::OnGetVOQDeviceID(MessageRecord& record) {
  record.output["deviceID"] = GetVOQDeviceIDString();
  return kResultOk;
}

i32 ZelSDKCoreMessageHandler::OnGetSHA256Hash(MessageRecord& record) {
  // AsInt saturates: a huge or negative "size" never reaches the conversion out of range.
  const i32 size = record.input.GetMember("size").AsInt();
  u64 address = 0;
  TryParseUInt64(record.input.GetMember("data").AsString(), address);
  if (address == 0 || size < 1) return kResultInvalidArgs;
  // The address is the host's word; bytes that are not all readable are refused there.
  const std::string hash =
      GetSHA256HashString(reinterpret_cast<const void*>(static_cast<uintptr_t>(address)), size);
  if (hash.empty()) return kResultInvalidArgs;
  record.output["sha256"] = hash;
  return kResultOk;
}

i32 ZelSDKCoreMessageHandler::OnGetVersion(MessageRecord& record) {
  const JsonValue& input = record.input;
  const FilePath path = ResolveModulePath(input.GetMember("module").AsString(),
                                          input.GetMember("bFromZELSDKFolder").AsBool());
  const u64 version = GetFileVersion(path);
  // A JSON number: the whole version (type 0) is exact while the major version is below 32.
  record.output["version"] =
      static_cast<double>(VersionField(version, input.GetMember("type").AsInt()));
  return version != 0 ? 0 : 3;
}

}  // namespace zel
