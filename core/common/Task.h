#pragma once

#include <string>
#include <utility>

#include "foundation/JsonValue.h"
#include "foundation/Types.h"

namespace zel {

// The command numbers of the task queue. Numbers outside 1..26 are unknown commands (name "").
enum class TaskCommand : i32 {
  None = 0,  // an empty record; never queued
  Initialize = 1,
  UnInitialize = 2,
  IsCollectionEnabled = 3,
  TrackEvent = 4,
  SetUserInformation = 5,
  SetGroupInformation = 6,
  OnCrash = 7,
  SetHostProduct = 8,
  Update = 9,
  HeartBeat = 10,
  ActiveIdleUploadDurationReached = 11,
  SetInstallerMode = 12,
  CloseOpenSessions = 13,
  SyncUserConsent = 14,
  UpdateLiFlow = 15,
  UpdateLiData = 16,
  SetDADialogShown = 17,
  SetOptedIn = 18,
  UpdateEntitlement = 19,
  TestingCallbackDone = 20,
  WaitDone = 21,
  SetCloseTimeoutOnProductClose = 22,
  LaunchClientService = 23,
  TrackAPI = 24,
  SetLineageInformation = 25,
  InternalMessage = 26,
};

constexpr i32 kTaskCommandCount = 26;

// "" for an unknown number.
const char* TaskCommandName(TaskCommand command);
// Exact, case-sensitive; empty and unknown names give None.
TaskCommand TaskCommandFromName(const std::string& name);
// Whether the command's event files carry the "i" mark.
bool TaskCommandHasFileMark(TaskCommand command);

// Flag bits of TaskManager::AddTask.
enum TaskFlag : u32 {
  kTaskSkipOptOutCheck = 1,       // queue even while the user has opted out
  kTaskAllowEmptySessionId = 2,   // an empty "session_id" is accepted
  kTaskSkipSessionCheck = 4,      // no session or product test
  kTaskAcceptParamsProduct = 8,   // an unknown session passes when the parameters are a valid product
  kTaskRunNow = 16,               // run on the calling thread and return the command's result
  kTaskUrgent = 32,               // "_urgent": front of the queue, "Urgent" event folder
  kTaskWaitForCompletion = 64,    // block until the client service has finished with the task
};

// One unit of work: a command with its own deep copy of the caller's parameters. Tasks are
// moved in and out of the queue; a moved-from task has command None.
struct Task {
  TaskCommand command = TaskCommand::None;
  bool isEventOrHeartBeat = false;  // "TrackEvent" or "HeartBeat": dropped once quitting
  JsonValue params;

  Task() = default;
  Task(TaskCommand cmd, const JsonValue& parameters)
      : command(cmd),
        isEventOrHeartBeat(cmd == TaskCommand::TrackEvent || cmd == TaskCommand::HeartBeat),
        params(parameters) {}
  Task(Task&& other) noexcept
      : command(other.command),
        isEventOrHeartBeat(other.isEventOrHeartBeat),
        params(std::move(other.params)) {
    other.command = TaskCommand::None;
    other.isEventOrHeartBeat = false;
  }
  Task& operator=(Task&& other) noexcept {
    if (this != &other) {
      command = other.command;
      isEventOrHeartBeat = other.isEventOrHeartBeat;
      params = std::move(other.params);
      other.command = TaskCommand::None;
      other.isEventOrHeartBeat = false;
    }
    return *this;
  }
  // Copies only on purpose: a waiting caller keeps one before the task goes into the queue.
  Task Clone() const {
    Task copy;
    copy.command = command;
    copy.isEventOrHeartBeat = isEventOrHeartBeat;
    copy.params = params;
    return copy;
  }
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;

  bool IsEmpty() const { return command == TaskCommand::None; }
  i32 Number() const { return static_cast<i32>(command); }
};

}  // namespace zel
