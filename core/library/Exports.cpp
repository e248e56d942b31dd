// The eight functions hosts call. Each runs guarded: no exception reaches the host.
// Declared here without dllimport: these are the definitions.
#define ZELSDKCORE_API
#include "ZelSDKCore.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "core/common/CallGate.h"
#include "core/common/HostMessageSize.h"
#include "core/common/LibraryLifetime.h"
#include "core/siblings/LibraryPathConfig.h"
#include "core/siblings/MessageSenderRegistry.h"
#include "core/library/OldSdkSupport.h"
#include "core/track/ZELTrackModule.h"
#include "core/library/ZelSDKCoreMessageHandler.h"
#include "core/tasks/TaskManager.h"
#include "foundation/Guard.h"
#include "foundation/Log.h"
#include "foundation/Logger.h"
#include "foundation/ResultCodes.h"
#include "foundation/SingletonManager.h"
#include "foundation/SystemHelpers.h"
#include "ipc/IpcInterface.h"
#include "platform/DataDirectory.h"
#include "platform/LoggerPlatform.h"

namespace zel {

// The library's result codes are the public header's.
static_assert(kResultOk == ZELSDK_OK && kResultNoHandler == ZELSDK_NO_HANDLER &&
              kResultInvalidArgs == ZELSDK_INVALID_ARGS && kResultOptedOut == ZELSDK_OPTED_OUT &&
              kResultWaitFailed == ZELSDK_WAIT_FAILED && kResultDisabled == ZELSDK_DISABLED &&
              kResultFiltered == ZELSDK_FILTERED && kResultNoSession == ZELSDK_NO_SESSION &&
              kResultConsentNotReady == ZELSDK_CONSENT_NOT_READY &&
              kResultUserActionRequired == ZELSDK_USER_ACTION_REQUIRED &&
              kResultNotInitialized == ZELSDK_NOT_INITIALIZED,
              "result codes differ from the public header");

namespace {

// The sibling-library path configuration: "slp.json" is looked for in folder.
void SetLibraryPathConfigDirectory(const FilePath& folder) { SetConfigDirectory(folder); }

const char* OrEmpty(const char* text) { return text ? text : ""; }

// The logger's platform calls (marker files, executable name) are in place before any export
// can bring a logger up: a logger made without them would never see its markers.
void EnsureLoggerPlatform() {
  static const bool installed = (InstallLoggerPlatform(), true);
  (void)installed;
}

// The Track exports reach the track module without the message handler, whose constructor
// would install the hooks its uploads queue through.
void EnsureLibraryHooks() {
  static const bool installed = (InstallLibraryHooks(), true);
  (void)installed;
}

ZELTrackModule& TrackModule() {
  EnsureLoggerPlatform();
  EnsureLibraryHooks();
  return Created(ZELTrackModule::GetInstance(kSingletonGetOrCreate));
}

// IPC channel threads do not keep this module loaded: none may outlive finalization. Under the
// loader lock no thread can end, and at process exit they are gone already.
void EndIpcChannels() {
  if (IsProcessTerminating() || IsLibraryDetaching()) return;
  ipc::IpcShutdown();
}

u32 InitializeUnguarded() {
  EnsureLoggerPlatform();
  bool retired = CheckAndDisableOldSDKSupport();
  if (retired) {
    ZEL_LOG(kLogDev, "Old SDK support disabled successfully, skipping SDK Core initialization.");
  }
  SetLibraryPathConfigDirectory(GetDataDirectory(nullptr));
  if (retired) return kResultNotInitialized;
  ZEL_LOG(kLogDev, "Initialize_ZelSDKCore called");
  ZelSDKCoreMessageHandler* handler = ZelSDKCoreMessageHandler::GetInstance(kSingletonGetOrCreate);
  if (!handler) return kResultNotInitialized;
  return static_cast<u32>(handler->Initialize(0));
}

// Finalize's whole bound, the share of it the calls in flight get to leave, and what is kept
// back for the release after the worker's wind-up.
constexpr i64 kFinalizeBoundMs = 10000;
constexpr i64 kCallsLeaveBoundMs = 2000;
constexpr i64 kReleaseReserveMs = 1000;

u32 FinalizeUnguarded() {
  ZEL_LOG(kLogInfo, "Finalize_ZelSDKCore called");
  const u64 start = GetTickCountMs();
  // New calls wait at the gate from here on; the calls inside end their waits early.
  CallGateClosing closing;
  if (TaskManager* tasks = TaskManager::GetInstance(kSingletonGetOnly)) tasks->WakeWaiters();
  if (!WaitForCallsToLeave(kCallsLeaveBoundMs)) {
    // They still use the managers: nothing is released under them.
    ZEL_LOG(kLogError,
            "Finalize_ZelSDKCore: %u call(s) of other threads still running; nothing released",
            CallsInFlight() - OwnCalls());
    return kResultOk;
  }
  u32 result = kResultOk;
  if (TaskManager* tasks = TaskManager::GetInstance(kSingletonGetOnly)) {
    // The wind-up gets what is left of the bound, short of the release's reserve.
    const i64 spent = static_cast<i64>(GetTickCountMs() - start);
    JsonValue options;
    options["unload"] = true;
    options["timeOut"] = std::max<i64>(1000, kFinalizeBoundMs - kReleaseReserveMs - spent);
    tasks->Unload(options);
  }
  if (ZelSDKCoreMessageHandler* handler =
          ZelSDKCoreMessageHandler::GetInstance(kSingletonGetOnly)) {
    result = static_cast<u32>(handler->Finalize());
  }
  TaskManager* tasks = TaskManager::GetInstance(kSingletonGetOnly);
  const i64 left = kFinalizeBoundMs - static_cast<i64>(GetTickCountMs() - start) - 300;
  if (tasks && !IsLibraryDetaching() && !tasks->WaitForWorkerEnd(left)) {
    // Everything the worker uses stays, for the worker.
    ZEL_LOG(kLogError, "Finalize_ZelSDKCore: the worker thread still runs; nothing released");
    return result;
  }
  // While the managers are still there for a sibling that calls back as it finalizes; at
  // process end the siblings may be detached already and are not called into.
  MessageSenderRegistry::Instance().Teardown(IsProcessTerminating());
  SingletonManager::GetManager(kSingletonRelease);
  EndIpcChannels();
  return result;
}

char* ProcessMessageUnguarded(const char* name, const char* data) {
  EnsureLoggerPlatform();
  // One look-up for both trace lines of the message: each look-up takes the registry's lock.
  Logger* logger = Logger::GetInstance(kSingletonGetOnly);
  if (logger && logger->IsEnabled(kLogDev)) {
    logger->Log(kLogDev, "ProcessMessage_ZelSDKCore: msg: '%s' msgData: %s", OrEmpty(name),
                OrEmpty(data));
  }
  if (!name) return nullptr;
  ZelSDKCoreMessageHandler* handler = ZelSDKCoreMessageHandler::GetInstance(kSingletonGetOrCreate);
  if (!handler) return nullptr;
  // What a task of this message weighs in the queue's bound.
  HostMessageSizeScope weight(data ? std::strlen(data) : 0);
  std::string output;
  if (!handler->ProcessMessage(name, OrEmpty(data), output)) {
    ZEL_LOG(kLogWarn, "No message handler for %s\n", name);
  }
  if (output.empty()) return nullptr;
  char* reply = new (std::nothrow) char[output.size() + 1];
  if (!reply) return nullptr;
  std::memcpy(reply, output.c_str(), output.size() + 1);
  // The first message brings the logger up.
  if (!logger) logger = Logger::GetInstance(kSingletonGetOnly);
  if (logger && logger->IsEnabled(kLogDev)) {
    logger->Log(kLogDev, "ProcessMessage_ZelSDKCore msg: '%s' result: %s", name, reply);
  }
  return reply;
}

}  // namespace

// The entry routine's finalization (also on process exit).
u32 FinalizeLibrary() {
  return RunGuardedOr("Finalize_ZelSDKCore", static_cast<u32>(kResultOk),
                      [] { return FinalizeUnguarded(); });
}

}  // namespace zel

using namespace zel;

extern "C" {

uint32_t Initialize_ZelSDKCore(void) {
  CallPass pass;
  return RunGuardedOr("Initialize_ZelSDKCore", kResultNotInitialized,
                      [] { return InitializeUnguarded(); });
}

uint32_t Finalize_ZelSDKCore(void) { return FinalizeLibrary(); }

char* ProcessMessage_ZelSDKCore(const char* messageName, const char* messageData) {
  CallPass pass;
  return RunGuardedOr<char*>("ProcessMessage_ZelSDKCore", nullptr,
                             [&] { return ProcessMessageUnguarded(messageName, messageData); });
}

void FreeMessage_ZelSDKCore(char* reply) { delete[] reply; }

int32_t TrackAPI_ZelSDKCore(const char* sessionId, uint32_t moduleType, int32_t callCount,
                            int64_t duration, const char* eventName, const char* moduleName,
                            const char* moreData) {
  CallPass pass;
  return RunGuardedOr("TrackAPI_ZelSDKCore", kResultInvalidArgs, [&] {
    return TrackModule().TrackAPI(OrEmpty(sessionId), moduleType, callCount, duration, eventName,
                                  moduleName, moreData);
  });
}

int32_t TrackMicroEvent_ZelSDKCore(const char* sessionId, const char* eventName,
                                   const char* moduleName, int32_t callCount,
                                   const char* moreData) {
  if (!eventName) return kResultInvalidArgs;
  CallPass pass;
  return RunGuardedOr("TrackMicroEvent_ZelSDKCore", kResultInvalidArgs, [&] {
    return TrackModule().TrackMicroEvent(OrEmpty(sessionId), eventName, OrEmpty(moduleName),
                                         callCount < 1 ? 1 : callCount, moreData);
  });
}

int32_t TrackEventDuration_ZelSDKCore(const char* sessionId, const char* eventName,
                                      int64_t duration, const char* moduleName,
                                      const char* moreData) {
  if (!eventName) return kResultInvalidArgs;
  CallPass pass;
  return RunGuardedOr("TrackEventDuration_ZelSDKCore", kResultInvalidArgs, [&] {
    return TrackModule().TrackEventDuration(OrEmpty(sessionId), eventName, duration,
                                            OrEmpty(moduleName), moreData);
  });
}

int32_t AddMetricValue_ZelSDKCore(const char* sessionId, const char* eventName,
                                  const char* moduleName, const char* metricName, uint32_t value,
                                  uint32_t aggregation, const char* moreData) {
  if (!eventName) return kResultInvalidArgs;
  CallPass pass;
  return RunGuardedOr("AddMetricValue_ZelSDKCore", kResultInvalidArgs, [&] {
    return TrackModule().AddMetricValue(OrEmpty(sessionId), eventName, OrEmpty(moduleName),
                                        OrEmpty(metricName), value, aggregation, moreData);
  });
}

}  // extern "C"
