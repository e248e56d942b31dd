// Beacon state of the sessions. Until the Beacon core is wired in, nothing is sent to it:
// the state is recorded, and no session is switched on or off automatically.
#include "core/SessionManager.h"

#include "core/ReadWriteScope.h"

namespace zel {

i32 SessionManager::SetBeaconState(const JsonValue& params) {
  JsonValue state;
  if (params.GetMember("enable").AsBool()) {
    state["enable"] = true;
    const JsonValue& doNotUse = params.GetMember("_moreData").GetMember("doNotUseOssivo");
    if (doNotUse.AsBool()) state["doNotUseOssivo"] = doNotUse;
    if (params.GetMember("autoEnabled").AsBool()) state["autoEnabled"] = true;
  }
  return SetSessionDataKeyValue(params.GetMember("session_id").AsString(), "beaconEnabled", state);
}

bool SessionManager::IsBeaconEnabled(const JsonValue& params) {
  JsonValue state;
  if (GetSessionDataValue(params.GetMember("session_id").AsString(), "beaconEnabled", state) != 0) {
    return false;
  }
  return state.AsBool();
}

bool SessionManager::IsBeaconEnabledForOssivo(const JsonValue& params) {
  const bool anySession = params.HasMember("anySession");
  ReadScope guard(lock_);
  const JsonValue ids = sessions_.GetKeys();
  for (int i = 0; i < ids.Size(); ++i) {
    const JsonValue& state = sessions_.GetMember(ids.At(i).AsString()).GetMember("beaconEnabled");
    if (state.AsBool() && (anySession || !state.GetMember("doNotUseOssivo").AsBool())) return true;
  }
  return false;
}

void SessionManager::OnSetHostProduct(const JsonValue& /*params*/) {}

void SessionManager::BeaconStepOnRemove(const std::string& /*sessionId*/) {}

}  // namespace zel
