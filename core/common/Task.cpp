#include "core/common/Task.h"

#include <map>

namespace zel {

namespace {

struct CommandInfo {
  const char* name;
  bool fileMark;
};

// By number; index 0 is the empty record.
const CommandInfo kCommands[kTaskCommandCount + 1] = {
    {"", false},
    {"Initialize", true},
    {"UnInitialize", true},
    {"IsCollectionEnabled", false},
    {"TrackEvent", false},
    {"SetUserInformation", true},
    {"SetGroupInformation", true},
    {"OnCrash", true},
    {"SetHostProduct", true},
    {"Update", false},
    {"HeartBeat", false},
    {"ActiveIdleUploadDurationReached", true},
    {"SetInstallerMode", true},
    {"CloseOpenSessions", true},
    {"SyncUserConsent", false},
    {"UpdateLiFlow", true},
    {"UpdateLiData", true},
    {"SetDADialogShown", true},
    {"SetOptedIn", true},
    {"UpdateEntitlement", false},
    {"TestingCallbackDone", false},
    {"WaitDone", false},
    {"SetCloseTimeoutOnProductClose", false},
    {"LaunchClientService", false},
    {"TrackAPI", true},
    {"SetLineageInformation", true},
    {"InternalMessage", false},
};

const CommandInfo* FindCommand(TaskCommand command) {
  i32 number = static_cast<i32>(command);
  if (number < 1 || number > kTaskCommandCount) return nullptr;
  return &kCommands[number];
}

}  // namespace

const char* TaskCommandName(TaskCommand command) {
  const CommandInfo* info = FindCommand(command);
  return info ? info->name : "";
}

TaskCommand TaskCommandFromName(const std::string& name) {
  // Built once, on first use; C++ makes the initialization thread-safe.
  static const std::map<std::string, TaskCommand> table = [] {
    std::map<std::string, TaskCommand> names;
    for (i32 number = 1; number <= kTaskCommandCount; ++number) {
      names[kCommands[number].name] = static_cast<TaskCommand>(number);
    }
    return names;
  }();
  auto it = table.find(name);
  return it == table.end() ? TaskCommand::None : it->second;
}

bool TaskCommandHasFileMark(TaskCommand command) {
  const CommandInfo* info = FindCommand(command);
  return info && info->fileMark;
}

}  // namespace zel
