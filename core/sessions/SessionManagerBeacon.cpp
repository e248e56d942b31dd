// Beacon, the in-product messaging of the SDK family, per session: recorded under
// "beaconEnabled", switched on by itself for the host's product where the configuration allows,
// and off again when such a session goes. The Beacon core is reached by module messages, never
// while the session lock is held.
#include "core/sessions/SessionManager.h"

#include "core/siblings/MessageSenderRegistry.h"
#include "core/common/ReadWriteScope.h"
#include "core/common/MessageSink.h"
#include "foundation/Log.h"
#include "policy/ConfigurationManager.h"
#include "policy/Product.h"
#include "foundation/ResultCodes.h"

namespace zel {

namespace {

constexpr const char* kBeaconEnabled = "beaconEnabled";
constexpr const char* kEnableBeacon = "BeaconCore.EnableBeacon";

void SendEnableBeacon(const std::string& sessionId, bool enable) {
  JsonValue message;
  message["session_id"] = sessionId;
  message["enable"] = enable;
  SendToModule(kEnableBeacon, message);
}

// {"enabled": false} disables; {}, {"enabled": true} and values that are not objects allow.
bool IsDisabledEntry(const JsonValue& entry) {
  return entry.AsBool() && entry.HasMember("enabled") && !entry.GetMember("enabled").AsBool();
}

}  // namespace

i32 SessionManager::SetBeaconState(const JsonValue& params) {
  JsonValue state;
  if (params.GetMember("enable").AsBool()) {
    state["enable"] = true;
    const JsonValue& doNotUse = params.GetMember("_moreData").GetMember("doNotUseOssivo");
    if (doNotUse.AsBool()) state["doNotUseOssivo"] = doNotUse;
    if (params.GetMember("autoEnabled").AsBool()) state["autoEnabled"] = true;
  }
  return SetSessionDataKeyValue(params.GetMember("session_id").AsString(), kBeaconEnabled, state);
}

bool SessionManager::IsBeaconEnabled(const JsonValue& params) {
  JsonValue state;
  if (GetSessionDataValue(params.GetMember("session_id").AsString(), kBeaconEnabled, state) !=
      kResultOk) {
    return false;
  }
  return state.AsBool();
}

bool SessionManager::IsBeaconEnabledForOssivo(const JsonValue& params) {
  const bool anySession = params.HasMember("anySession");
  ReadScope guard(lock_);
  for (const DualString& id : GetJsonKeySet(sessions_)) {
    const JsonValue& state = sessions_.GetMember(id).GetMember(kBeaconEnabled);
    if (state.AsBool() && (anySession || !state.GetMember("doNotUseOssivo").AsBool())) return true;
  }
  return false;
}

bool SessionManager::IsAutoEnableAllowedForProduct(const std::string& lineName, const std::string& buildId,
                                                   const JsonValue& perProduct) {
  if (!perProduct.AsBool()) return true;
  std::string key;
  if (!lineName.empty()) key = buildId.empty() ? lineName : lineName + "&" + buildId;
  const JsonValue* entry = nullptr;
  if (!key.empty() && perProduct.HasMember(key)) {
    entry = &perProduct.GetMember(key);
  } else if (!lineName.empty() && !buildId.empty() && perProduct.HasMember(lineName)) {
    key = lineName;
    entry = &perProduct.GetMember(lineName);
  }
  if (!entry) return true;
  const bool allowed = !IsDisabledEntry(*entry);
  ZEL_LOG(kLogDev, "OnSetHostProduct: autoEnableKOS perProduct key=%s allowed=%d", key.c_str(), allowed ? 1 : 0);
  return allowed;
}

void SessionManager::OnSetHostProduct(const JsonValue& params) {
  ConfigurationManager* config = ConfigurationManager::GetInstance(kSingletonGetOrCreate);
  if (!config || !config->IsAutoEnableKOS()) {
    ZEL_LOG(kLogDev, "OnSetHostProduct: autoEnableKOS skipped — global off");
    return;
  }
  const std::string id = params.GetMember("session_id").AsString();
  if (id.empty()) {
    ZEL_LOG(kLogDev, "OnSetHostProduct: autoEnableKOS skipped — empty session_id");
    return;
  }
  std::string plc;
  std::string build;
  {
    ReadScope guard(lock_);
    if (!HasSession(id)) {
      ZEL_LOG(kLogDev, "OnSetHostProduct: autoEnableKOS skipped — session not found session=%s", id.c_str());
      return;
    }
    // A read-only view: the product only reads through it.
    const Product product(const_cast<JsonValue*>(&GetSessionRecord(id)));
    if (!product.IsValid()) {
      ZEL_LOG(kLogDev, "OnSetHostProduct: autoEnableKOS skipped — product empty session=%s", id.c_str());
      return;
    }
    plc = product.GetProductLineName().ToString();
    build = product.GetProductBuildId().ToString();
  }
  JsonValue perProduct;
  config->GetAutoEnableKOSPerProduct(perProduct);
  if (!IsAutoEnableAllowedForProduct(plc, build, perProduct)) {
    ZEL_LOG(kLogInfo, "OnSetHostProduct: autoEnableKOS skipped — per-product disabled session=%s plc=%s build=%s",
            id.c_str(), plc.c_str(), build.c_str());
    return;
  }
  JsonValue query;
  query["session_id"] = id;
  if (IsBeaconEnabled(query)) {
    ZEL_LOG(kLogDev, "OnSetHostProduct: autoEnableKOS skipped — beacon already enabled session=%s", id.c_str());
    return;
  }
  JsonValue enable(query);
  enable["enable"] = true;
  const i32 sent = SendToModule(kEnableBeacon, enable);
  if (sent != kResultOk) {
    ZEL_LOG(kLogInfo, "OnSetHostProduct: autoEnableKOS skipped session=%s plc=%s build=%s ret=%d", id.c_str(),
            plc.c_str(), build.c_str(), sent);
    return;
  }
  // The state is recorded through the handler, which takes the write lock itself.
  JsonValue record(query);
  record["enable"] = true;
  record["autoEnabled"] = true;
  std::string reply;
  if (!SinkProcessMessage("InternalMessageEnableBeacon", record.ToText().ToString(), reply)) {
    ZEL_LOG(kLogInfo, "OnSetHostProduct: autoEnableKOS failed — InternalMessageEnableBeacon not handled session=%s",
            id.c_str());
    SendEnableBeacon(id, false);
    return;
  }
  JsonValue answer;
  answer.Parse(reply);
  const i32 code = answer.GetMember("_returnCode").AsInt();
  if (code != kResultOk) {
    ZEL_LOG(kLogInfo, "OnSetHostProduct: autoEnableKOS failed session=%s plc=%s build=%s ret=%d", id.c_str(),
            plc.c_str(), build.c_str(), code);
    SendEnableBeacon(id, false);
    return;
  }
  ZEL_LOG(kLogInfo, "OnSetHostProduct: autoEnableKOS session=%s plc=%s build=%s", id.c_str(), plc.c_str(),
          build.c_str());
}

void SessionManager::BeaconStepOnRemove(const std::string& sessionId) {
  JsonValue state;
  if (GetSessionDataValue(sessionId, kBeaconEnabled, state) != kResultOk) return;
  // Only what the SDK switched on by itself; the host's own choice is left alone.
  if (!state.GetMember("autoEnabled").AsBool()) return;
  ZEL_LOG(kLogDev, "RemoveProduct: auto-disabling KOS for autoEnabled session=%s", sessionId.c_str());
  SendEnableBeacon(sessionId, false);
}

}  // namespace zel
