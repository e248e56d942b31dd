#pragma once

#include <string>
#include <vector>

#include "foundation/JsonValue.h"
#include "foundation/ReadWriteLock.h"
#include "foundation/Singleton.h"
#include "foundation/Types.h"

namespace zel {

class Product;

// The kinds of activity, in their order: the given one alone, or "machine" and "user".
std::vector<std::string> GetActiveIdleTypes(const char* kind);

// One session per initialized host product, under a new lower-case 36-character UUID that is
// never reused. The records are JSON objects that start as a copy of the product and gather
// session data ("session_start_time", "active_idle_metrics", "beaconEnabled", "group_info"
// and keys set by other parts). Every operation takes the lock itself; no operation calls out
// of the manager (queuing a task, sending to a module) while holding it.
class SessionManager : public Singleton {
 public:
  // The library's version, sent with the closing of sessions left open.
  static constexpr const char* kSdkApiVersion = "7.0.4.0";

  // Mode 0 gets or creates, 1 only gets, 2 releases (then null).
  static SessionManager* GetInstance(int mode = kSingletonGetOrCreate);

  SessionManager();
  ~SessionManager() override;
  // Sessions still open: logs the warning and runs "CloseOpenSessions" at once.
  void OnRelease() override;

  // The id of the session whose product equals product; when there is none and create is
  // set, a new session's id; else "". created (optional) tells, from the same locked step,
  // whether this call made the session.
  std::string AddProduct(const Product& product, bool create, bool* created = nullptr);
  bool FindSession(const Product& product);
  bool IsEmpty();
  // Without locking: the caller holds the lock.
  bool HasSession(const std::string& sessionId) const;
  const JsonValue& GetSessionRecord(const std::string& sessionId) const;

  // Writes the session's product members into out (Product::WriteToEvent). A session whose
  // record is no valid product, or an unknown id, is asked of the SDK's own analytics.
  bool GetProduct(const std::string& sessionId, JsonValue& out);
  // True when the session existed and was removed; clears the host session when it was that.
  bool RemoveProduct(const std::string& sessionId);

  // 0 and a deep copy of the member (the whole record for an empty key; null when missing);
  // 3 for an unknown session.
  i32 GetSessionDataValue(const std::string& sessionId, const std::string& key, JsonValue& out);
  // 0: null removes the member, anything else is copied in; 3 for an unknown session.
  i32 SetSessionDataKeyValue(const std::string& sessionId, const std::string& key,
                             const JsonValue& value);
  // Puts a copy of the record of params' "session_id" into params as "_sessionData" and lets
  // the track module report the session; final (a crash) also drops the data again at once,
  // after adding the last active and idle report. True when the session exists.
  bool AttachSessionData(JsonValue& params, bool final);
  // The last active and idle report of "_sessionData" goes into params as "_heart_beat";
  // "_sessionData" is removed. True when a report was added.
  bool DropSessionData(JsonValue& params);

  // 0 and the host session id, else the smallest session id; 10 when no session exists.
  i32 GetSessionId(std::string& out);
  // 0 when the session exists (it becomes the host session); 3 otherwise.
  i32 SetHostProduct(const std::string& sessionId);
  // True and the record's "group_info" (null when unset) when the session exists.
  bool GetGroupInfo(const std::string& sessionId, JsonValue& out);
  // True when the session exists; a null value removes "group_info".
  bool SetGroupInfo(const std::string& sessionId, const JsonValue& value);

  // Active and idle time of the sessions.
  // The "HeartBeat" message: 3 for an unknown session or kind, 8 within 1000 ms of the last
  // accepted beat of that kind, else 0.
  i32 HeartBeat(const JsonValue& input);
  // The HeartBeat command: true when a report went into params (an event is then written).
  bool UpdateHeartBeat(const std::string& sessionId, JsonValue& params);
  // The timer "ActiveIdleUpload": queues the reports that are due.
  void UploadDurationReached();
  void StartActiveIdleTimer();
  // "InternalMessageSessionData": 0 for "msg" "ActiveIdle", else 3.
  i32 OnSessionDataMessage(const JsonValue& input);
  // Sets the settings given (not 0) for the rest of the process: "RUVMaxIdleDuration" in ms,
  // "RUVActiveIdleUploadFrequency" in s. 0.
  static i32 ApplyActiveIdleSettings(const JsonValue& input);
  // On a record (held under the write lock, or a private copy). A null kind means every kind.
  static void InitActiveIdle(JsonValue& record);
  static void ResetActiveIdle(JsonValue& record, const char* kind, i64 timeMs);
  static bool HasActiveIdleActivity(const JsonValue& record, const char* kind);
  // Accounts the time since the last beat of params' "_type" (upload false: reports only an
  // idle gap) or of every kind with activity (upload true: reports each). True when a kind was
  // reported into params' "_heart_beat".
  static bool UpdateActiveIdle(JsonValue& record, JsonValue& params, bool upload);
  // Writes the kind's report into params and restarts the kind. True.
  static bool ReportActiveIdle(JsonValue& record, JsonValue& params, const std::string& kind,
                               i64 nowMs, i64 idleMs);
  // The periodic report of the record, at most once per upload frequency.
  static bool IsActiveIdleUploadDue(JsonValue& record, JsonValue& params);
  static i32 CheckHeartBeatCall(JsonValue& record, const JsonValue& input);
  static bool FinalizeActiveIdle(JsonValue& record, JsonValue& params);

  // Beacon state of the sessions.
  i32 SetBeaconState(const JsonValue& params);
  bool IsBeaconEnabled(const JsonValue& params);
  bool IsBeaconEnabledForOssivo(const JsonValue& params);
  // The SetHostProduct command: switches Beacon on for the host's session where allowed.
  void OnSetHostProduct(const JsonValue& params);
  // Whether "autoEnableKOSPerProduct" (null or empty: everything) allows the product: the
  // member of line name "&" build id, else of the line name alone, unless it is {"enabled": false}.
  static bool IsAutoEnableAllowedForProduct(const std::string& lineName, const std::string& buildId,
                                            const JsonValue& perProduct);

  size_t SessionCount();

 private:
  // The Beacon step of RemoveProduct, before the write lock is taken.
  void BeaconStepOnRemove(const std::string& sessionId);

  JsonValue sessions_;          // session id -> record; null while no session exists
  std::string hostSessionId_;   // empty when none was set
  ReadWriteLock lock_;
};

}  // namespace zel
