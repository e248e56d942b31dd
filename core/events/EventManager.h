#pragma once

#include <mutex>
#include <string>

#include "core/delivery/ClientServicePipe.h"
#include "core/delivery/EventTransport.h"
#include "foundation/JsonValue.h"
#include "foundation/Singleton.h"
#include "foundation/Types.h"
#include "platform/FilePath.h"

namespace zel {

// The last station of every task that produces an event: stamps it and hands it to the first
// of two transports that takes it, the pipe to the client service (ClientServicePipe) or the
// event file "<_file>.json.user" in the central event folder ("JSON" of the SDK data folder,
// or its "Urgent" sub-folder); when neither does, save hands back the file's failure. Runs on
// the worker; the file names are also drawn on host threads.
class EventManager : public Singleton {
 public:
  static constexpr const wchar_t* kEventFileSuffix = L".json.user";
  static constexpr i64 kLaunchThrottleMs = ClientServicePipe::kLaunchThrottleMs;

  // Results of save and of the file writes.
  enum SaveResult : i32 {
    kSaved = 0,          // sent, or written to its file
    kNoCentralFolder = 1,
    kWriteFailed = 2,
  };

  // Mode 0 gets or creates, 1 only gets, 2 releases (then null).
  static EventManager* GetInstance(int mode = kSingletonGetOrCreate);

  EventManager();
  ~EventManager() override;

  // Delivers one event: the pipe first, the event file when the pipe does not take it.
  i32 save(JsonValue& event, bool fileMark);
  // Stamps "_pid", "_time" (and "_pfc"), fixes the file name and serializes. With text the
  // text is only stored there ("_fileFullPath" set) and the result is 0; without, the file
  // is written: 0 or 2. A null folder stands for the central folder.
  i32 PrepareEventFile(JsonValue& event, const FilePath* folder, bool fileMark,
                       std::string* text);
  // Written at once, without the channel: the crash report (with the session's data) and the
  // closing of sessions left open.
  i32 WriteCrashEventFile(JsonValue& event);
  i32 WriteEventFile(JsonValue& event);
  // False at once when the channel is not connected.
  bool SendOverIPC(const std::string& text, const std::string* expectedReply);

  // The event file's full path; a null folder: the central folder (the data folder's "JSON"
  // when no event manager exists).
  static FilePath GetEventFilePath(JsonValue& event, const FilePath* folder, bool fileMark);
  // The stem of the event file: "_file" when it is a plain file name; else made of
  // "session_id" (a new UUID when empty or not a plain name), "_", "i" with the file mark and
  // the process-wide counter. Stored back into "_file".
  static std::string GetEventFileName(JsonValue& event, bool fileMark);
  // Computed once, on first use, for the life of the manager.
  FilePath GetCentralFolder();

  // Makes sure a client service runs: 0 running or started, 4 no executable, 5 throttled.
  i32 LaunchClientService(bool force);
  bool IsClientServiceRunning();
  i32 GetPendingIpcCount();
  // Waits up to waitMs for what the channel still has to write; the rest is written as files.
  void DestroyIpcChannel(i64 waitMs = ZelIPCChannel::kDestroyWaitMs);

  ZelCoreIPCClientWrapper& Channel() { return pipe_.Channel(); }

  // The registry's creator: an event manager that a still running worker may use is not
  // freed at release.
  static Singleton* Creator(Singleton** slot, int operation);

 private:
  // The event file as a transport: the event, stamped again, written into its folder.
  class FileTransport : public EventTransport {
   public:
    FileTransport(EventManager& events, const FilePath& folder, bool fileMark)
        : events_(events), folder_(folder), fileMark_(fileMark) {}
    i32 Deliver(JsonValue& event, const std::string& text) override;

   private:
    EventManager& events_;
    const FilePath& folder_;
    bool fileMark_;
  };

  void ApplyPreFilterMarks(JsonValue& event);
  // A sent event that the channel never wrote: written to its file after all.
  void SaveUndeliveredEvent(const std::string& text);

  FilePath centralFolder_;
  std::mutex centralFolderMutex_;  // the first computation happens once
  ClientServicePipe pipe_;
};

}  // namespace zel
