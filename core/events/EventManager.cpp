#include "core/events/EventManager.h"

#include <atomic>

#include "foundation/Guard.h"
#include "foundation/Log.h"
#include "core/sessions/SessionManager.h"
#include "core/common/FileOnlyDelivery.h"
#include "core/common/TaskQueue.h"
#include "core/events/TaskPolicy.h"
#include "core/testing/TestingFiles.h"
#include "core/testing/TestingManager.h"
#include "foundation/SingletonManager.h"
#include "foundation/SystemHelpers.h"
#include "foundation/TimeUtils.h"
#include "platform/DataDirectory.h"
#include "platform/FileIo.h"
#include "platform/Uuid.h"
#include "policy/ConfigKeys.h"
#include "policy/ConfigScope.h"
#include "policy/ConfigurationManager.h"
#include "foundation/ResultCodes.h"

namespace zel {

namespace {

// The file-name counter of the process; host threads and the worker draw from it.
std::atomic<u32> g_eventCounter{1};

}  // namespace

EventManager* EventManager::GetInstance(int mode) {
  Singleton* instance = SingletonManager::GetSingleton(
      &EventManager::Creator, mode, kEventManagerSingleton.name, kEventManagerSingleton.number);
  return instance ? static_cast<EventManager*>(instance) : nullptr;
}

Singleton* EventManager::Creator(Singleton** slot, int operation) {
  if (operation == 0 && *slot == nullptr) *slot = new (std::nothrow) EventManager();
  // A worker left running at release may still be inside this object: keep it.
  if (operation == 2 && *slot != nullptr && HasAbandonedTaskWorker()) return nullptr;
  return *slot;
}

EventManager::EventManager() : pipe_([this] { return GetCentralFolder(); }) {
  pipe_.Channel().SetUndeliveredHandler([this](const std::string& text) { SaveUndeliveredEvent(text); });
}

// The channel goes first, while what it hands back can still be written.
EventManager::~EventManager() { pipe_.Channel().Release(); }

void EventManager::SaveUndeliveredEvent(const std::string& text) {
  JsonValue event;
  if (!event.Parse(text) || event.Size() == 0) {
    ZEL_LOG(kLogError, "EventManager::SaveUndeliveredEvent: not an event: %s", text.c_str());
    return;
  }
  // "_file" and "_fileFullPath" are kept: the file is the one the event was prepared for.
  const FilePath folder = GetCentralFolder();
  PrepareEventFile(event, &folder, false, nullptr);
}

FilePath EventManager::GetCentralFolder() {
  std::lock_guard<std::mutex> guard(centralFolderMutex_);
  if (centralFolder_.IsEmpty()) {
    centralFolder_ = GetDataDirectory("JSON");
    ZEL_LOG(kLogInfo, "Got the central folder for storing all events as: '%s'",
            centralFolder_.ToUtf8().c_str());
  }
  return centralFolder_;
}

std::string EventManager::GetEventFileName(JsonValue& event, bool fileMark) {
  const JsonValue& given = event.GetMember("_file");
  if (given.AsBool()) {
    // The name comes with the host's message: only a plain name stays inside the folder.
    std::string name = given.AsString();
    if (IsPlainFileName(name)) return name;
    ZEL_LOG(kLogWarn, "EventManager::GetEventFileName: file name '%s' refused; a new one is used",
            name.c_str());
  }
  std::string stem = event.GetMember("session_id").AsString();
  if (!IsPlainFileName(stem)) {
    if (!stem.empty()) {
      ZEL_LOG(kLogWarn, "EventManager::GetEventFileName: session id '%s' is no file name",
              stem.c_str());
    }
    stem = NewUuidString();
  }
  stem += "_";
  if (fileMark) stem += "i";
  stem += std::to_string(g_eventCounter.fetch_add(1));
  event["_file"] = stem;
  return stem;
}

FilePath EventManager::GetEventFilePath(JsonValue& event, const FilePath* folder, bool fileMark) {
  FilePath base;
  if (folder != nullptr) {
    base = *folder;
  } else if (EventManager* events = GetInstance(kSingletonGetOnly)) {
    base = events->GetCentralFolder();
  } else {
    base = GetDataDirectory("JSON");
  }
  // Never a bare name: that would land in the host's current folder.
  if (base.IsEmpty()) return FilePath();
  const std::string name = GetEventFileName(event, fileMark);
  if (event.GetMember("_urgent").AsBool()) base = AppendPath(base, FilePath(L"Urgent"));
  return AppendPath(base, FilePath(name + ".json.user"));
}

void EventManager::ApplyPreFilterMarks(JsonValue& event) {
  FilterUpdateCounters(event);
}

i32 EventManager::PrepareEventFile(JsonValue& event, const FilePath* folder, bool fileMark,
                                   std::string* text) {
  event["_pid"] = GetCurrentPid();
  event["_time"] = GetTimeNow(kTimeUnitNanoseconds);
  if (!event.HasMember("_sdk_api_version")) ZEL_LOG(kLogInfo, "_sdk_api_version not found. skip it");
  ApplyPreFilterMarks(event);
  FilePath central;
  if (folder == nullptr) {
    central = GetCentralFolder();
    folder = &central;
  }
  const FilePath path = GetEventFilePath(event, folder, fileMark);
  if (path.IsEmpty()) {
    ZEL_LOG(kLogError, "The central event folder is empty. We'll discard this user event.");
    return kNoCentralFolder;
  }
  if (text != nullptr) event["_fileFullPath"] = path.ToUtf8();
  std::string json = event.ToText().ToString();
  if (text != nullptr) {
    *text = std::move(json);
    return kSaved;
  }
  if (WriteStringToFile(path, json, L"", nullptr)) {
    ZEL_LOG(kLogDebug, "Successfully saved the user event as '%s'. The user event data: %s",
            path.ToUtf8().c_str(), json.c_str());
    SetTaskWaitState(kTaskWaitWrittenToFile);
    return kSaved;
  }
  ZEL_LOG(kLogError, "cannot saved the user event as '%s'. The user event data: %s",
          path.ToUtf8().c_str(), json.c_str());
  return kWriteFailed;
}

i32 EventManager::save(JsonValue& event, bool fileMark) {
  return RunGuardedOr<i32>("EventManager::save", kWriteFailed, [&]() -> i32 {
    const FilePath folder = GetCentralFolder();
    if (folder.IsEmpty()) {
      ZEL_LOG(kLogError, "The central event folder is empty. We'll discard this user event.");
      return kNoCentralFolder;
    }
    std::string text;
    PrepareEventFile(event, &folder, fileMark, &text);
    TestingManager::AddEventAsTestingData(event);

    // Try the pipe, else the file; what the file could not take is handed back. On the worker
    // once its drain period is over, and on a host thread that writes its own event, only the
    // file is tried.
    FileTransport file(*this, folder, fileMark);
    if (IsFileOnlyDelivery()) return file.Deliver(event, text);
    EventTransport* const road[] = {&pipe_, &file};
    i32 result = kWriteFailed;
    for (EventTransport* transport : road) {
      result = transport->Deliver(event, text);
      if (result == kSaved) break;
    }
    return result;
  });
}

i32 EventManager::FileTransport::Deliver(JsonValue& event, const std::string& /*text*/) {
  // Written as a file event, with its own stamp, not as the text prepared for the pipe.
  return events_.PrepareEventFile(event, &folder_, fileMark_, nullptr);
}

bool EventManager::SendOverIPC(const std::string& text, const std::string* expectedReply) {
  return pipe_.Send(text, expectedReply);
}

i32 EventManager::LaunchClientService(bool force) { return pipe_.LaunchClientService(force); }

bool EventManager::IsClientServiceRunning() { return pipe_.IsClientServiceRunning(); }

i32 EventManager::WriteCrashEventFile(JsonValue& event) {
  return RunGuardedOr<i32>("EventManager::WriteCrashEventFile", kWriteFailed, [&]() -> i32 {
    if (SessionManager* sessions = SessionManager::GetInstance(kSingletonGetOnly)) {
      sessions->AttachSessionData(event, true);
    }
    return PrepareEventFile(event, nullptr, true, nullptr);
  });
}

i32 EventManager::WriteEventFile(JsonValue& event) {
  return RunGuardedOr<i32>("EventManager::WriteEventFile", kWriteFailed,
                           [&]() -> i32 { return PrepareEventFile(event, nullptr, true, nullptr); });
}

i32 EventManager::GetPendingIpcCount() { return pipe_.Channel().PendingCount(); }

void EventManager::DestroyIpcChannel(i64 waitMs) { pipe_.Channel().DestroyChannel(waitMs); }

}  // namespace zel
