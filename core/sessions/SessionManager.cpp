#include "core/sessions/SessionManager.h"

#include "foundation/Guard.h"
#include "foundation/Log.h"
#include "core/common/ReadWriteScope.h"
#include "core/common/MessageSink.h"
#include "core/common/TaskQueue.h"
#include "core/track/ZELTrackModule.h"
#include "foundation/SingletonManager.h"
#include "platform/Uuid.h"
#include "policy/Product.h"
#include "foundation/ResultCodes.h"

namespace zel {

namespace {

// The product of a session the SDK's own analytics opened (it keeps that session itself).
bool ProductOfSdkAnalyticsSession(const std::string& sessionId, JsonValue& out) {
  return SinkSdkAnalyticsProduct(sessionId, out);
}

// The four parts that identify a product (Product::Equals and IsValid compare them), read
// straight from a record: a Product view per record costs a lock object each time.
const char* const kIdentifyingParts[] = {"product_line_name", "product_release_id",
                                         "product_master_id", "product_build_id"};

bool SameProduct(const JsonValue& record, const DualString (&parts)[4]) {
  for (int i = 0; i < 4; ++i) {
    if (record.GetMember(kIdentifyingParts[i]).GetString() != parts[i]) return false;
  }
  return true;
}

bool IsValidProductRecord(const JsonValue& record) {
  for (const char* part : kIdentifyingParts) {
    if (record.GetMember(part).GetString().IsEmpty()) return false;
  }
  return true;
}

// The track module's host session: the session store's, while one exists.
std::string HostSessionOfStore() {
  std::string id;
  SessionManager* sessions = SessionManager::GetInstance(kSingletonGetOnly);
  if (sessions == nullptr || sessions->GetSessionId(id) != kResultOk) id.clear();
  return id;
}

Singleton* CreateSessionManager(Singleton** slot, int operation) {
  if (operation == 0 && *slot == nullptr) *slot = new (std::nothrow) SessionManager();
  if (operation == 2 && *slot != nullptr) {
    // A worker still running after the wind-up may be inside the store: close the open
    // sessions as usual, but do not free the store under that worker.
    if (!WindUpTaskWorkerForRelease()) {
      static_cast<SessionManager*>(*slot)->OnRelease();
      return nullptr;
    }
  }
  return *slot;
}

}  // namespace

SessionManager* SessionManager::GetInstance(int mode) {
  Singleton* instance = SingletonManager::GetSingleton(
      &CreateSessionManager, mode, kSessionManagerSingleton.name, kSessionManagerSingleton.number);
  return instance ? static_cast<SessionManager*>(instance) : nullptr;
}

SessionManager::SessionManager() {
  ZELTrackModule::SetHostSessionSource(&HostSessionOfStore);
  StartActiveIdleTimer();
}

SessionManager::~SessionManager() = default;

std::string SessionManager::AddProduct(const Product& product, bool create, bool* created) {
  if (created) *created = false;
  const DualString parts[4] = {product.GetProductLineName(), product.GetProductReleaseId(),
                               product.GetProductMasterId(), product.GetProductBuildId()};
  WriteScope guard(lock_);
  const JsonValue ids = sessions_.GetKeys();
  for (int i = 0; i < ids.Size(); ++i) {
    const std::string id = ids.At(i).AsString();
    if (SameProduct(sessions_.GetMember(id), parts)) return id;
  }
  if (!create) return std::string();
  const std::string id = NewUuidString();
  JsonValue& record = sessions_[id];
  record = product.GetData();
  InitActiveIdle(record);
  if (created) *created = true;
  return id;
}

bool SessionManager::FindSession(const Product& product) {
  return !AddProduct(product, false).empty();
}

bool SessionManager::IsEmpty() {
  ReadScope guard(lock_);
  return sessions_.Size() == 0;
}

size_t SessionManager::SessionCount() {
  ReadScope guard(lock_);
  return static_cast<size_t>(sessions_.Size());
}

bool SessionManager::HasSession(const std::string& sessionId) const {
  return sessions_.HasMember(sessionId);
}

const JsonValue& SessionManager::GetSessionRecord(const std::string& sessionId) const {
  return sessions_.GetMember(sessionId);
}

bool SessionManager::GetProduct(const std::string& sessionId, JsonValue& out) {
  {
    ReadScope guard(lock_);
    const JsonValue& record = GetSessionRecord(sessionId);
    if (HasSession(sessionId) && IsValidProductRecord(record)) {
      // A read-only view: the product only reads through it.
      Product(const_cast<JsonValue*>(&record)).WriteToEvent(out);
      return true;
    }
  }
  return ProductOfSdkAnalyticsSession(sessionId, out);
}

bool SessionManager::RemoveProduct(const std::string& sessionId) {
  BeaconStepOnRemove(sessionId);
  WriteScope guard(lock_);
  if (hostSessionId_ == sessionId) hostSessionId_.clear();
  return sessions_.RemoveMember(sessionId);
}

i32 SessionManager::GetSessionDataValue(const std::string& sessionId, const std::string& key,
                                        JsonValue& out) {
  ReadScope guard(lock_);
  if (!HasSession(sessionId)) return kResultInvalidArgs;
  const JsonValue& record = GetSessionRecord(sessionId);
  out = key.empty() ? record : record.GetMember(key);
  return kResultOk;
}

i32 SessionManager::SetSessionDataKeyValue(const std::string& sessionId, const std::string& key,
                                           const JsonValue& value) {
  WriteScope guard(lock_);
  if (!HasSession(sessionId)) return kResultInvalidArgs;
  JsonValue& record = sessions_[sessionId];
  if (value.IsNull()) {
    record.RemoveMember(key);
  } else {
    record[key] = value;
  }
  ZEL_LOG(kLogDev,
          "SessionManager::SetSessionDataKeyValue: Set session data for session: %s and key: %s. "
          "Session data: %s",
          sessionId.c_str(), key.c_str(), record.ToText().CStr());
  return kResultOk;
}

bool SessionManager::AttachSessionData(JsonValue& params, bool final) {
  const std::string id = params.GetMember("session_id").AsString();
  JsonValue record;
  const bool exists = GetSessionDataValue(id, "", record) == kResultOk;
  if (exists) params["_sessionData"] = std::move(record);
  if (ZELTrackModule* track = ZELTrackModule::GetInstance(kSingletonGetOnly)) {
    if (final) {
      track->ReportApiModules(&params, nullptr, nullptr, 0);
      track->GetDataToUpload(&params, nullptr);
    } else {
      track->ReportApiModules(nullptr, &id, nullptr, 0);
      track->GetDataToUpload(nullptr, &id);
    }
  }
  if (exists && final) DropSessionData(params);
  return exists;
}

bool SessionManager::DropSessionData(JsonValue& params) {
  JsonValue record;
  if (params.HasMember("_sessionData")) {
    record = std::move(params["_sessionData"]);
    params.RemoveMember("_sessionData");
  }
  return FinalizeActiveIdle(record, params);
}

i32 SessionManager::GetSessionId(std::string& out) {
  ReadScope guard(lock_);
  if (!hostSessionId_.empty()) {
    out = hostSessionId_;
    return kResultOk;
  }
  if (sessions_.Size() == 0) return kResultNoSession;
  out = sessions_.GetKeys().At(0).AsString();  // members are in byte order
  return kResultOk;
}

i32 SessionManager::SetHostProduct(const std::string& sessionId) {
  WriteScope guard(lock_);
  if (!HasSession(sessionId)) return kResultInvalidArgs;
  hostSessionId_ = sessionId;
  return kResultOk;
}

bool SessionManager::GetGroupInfo(const std::string& sessionId, JsonValue& out) {
  ReadScope guard(lock_);
  if (!HasSession(sessionId)) return false;
  out = GetSessionRecord(sessionId).GetMember("group_info");
  return true;
}

bool SessionManager::SetGroupInfo(const std::string& sessionId, const JsonValue& value) {
  WriteScope guard(lock_);
  if (!HasSession(sessionId)) return false;
  JsonValue& record = sessions_[sessionId];
  if (value.IsNull()) {
    record.RemoveMember("group_info");
  } else {
    record["group_info"] = value;
  }
  return true;
}

void SessionManager::OnRelease() {
  JsonValue all;
  {
    ReadScope guard(lock_);
    if (sessions_.Size() == 0) return;
    all = sessions_;
  }
  JsonValue params;
  params.SetEmptyObject();
  const JsonValue ids = all.GetKeys();
  const JsonValue& first = all.GetMember(ids.At(0).AsString());
  if (first.HasMember("_sdk_api_version")) {
    params["_sdk_api_version"] = first.GetMember("_sdk_api_version");
  }
  if (!params.HasMember("_sdk_api_version")) params["_sdk_api_version"] = kSdkApiVersion;
  ZEL_LOG(kLogError,
          "Sessions are still open. Please ensure to call UnInitialize before exitting main().\r\n%s",
          all.ToText().CStr());
  QueueTask(TaskCommand::CloseOpenSessions, params,
            kTaskSkipOptOutCheck | kTaskAllowEmptySessionId | kTaskSkipSessionCheck | kTaskRunNow);
}

}  // namespace zel
