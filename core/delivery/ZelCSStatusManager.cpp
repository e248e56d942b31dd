#include "core/delivery/ZelCSStatusManager.h"

#include "foundation/Log.h"
#include "foundation/SystemHelpers.h"
#include "foundation/TextUtils.h"
#include "platform/DataDirectory.h"
#include "platform/FileIo.h"
#include "platform/ProcessLauncher.h"

namespace zel {

bool ZelCSStatusManager::ReadStatusFileAt(const FilePath& file, JsonValue& status) {
  status.Reset();
  if (file.IsEmpty()) return false;
  const std::string text = ReadTextFile(file);
  if (text.empty()) return false;
  JsonValue parsed;
  if (!parsed.Parse(text)) return false;
  status = std::move(parsed);
  return true;
}

bool ZelCSStatusManager::ReadStatusFile(JsonValue& status) {
  return ReadStatusFileAt(GetCSStatusFilePath(), status);
}

bool ZelCSStatusManager::IsStatusValid(const JsonValue& status) {
  const i64 pid = status.GetMember("pid").AsInt64();
  if (pid < 1 || static_cast<u64>(pid) == GetCurrentPid()) return false;
  if (status.GetMember("statusMessage").AsString() == "Closing") return false;
  if (!IsProcessRunning(pid)) return false;
  const std::string path = status.GetMember("path").AsString();
  if (path.empty()) return true;
  const FilePath image = GetProcessImagePath(pid);
  if (!image.IsEmpty() &&
      ToLower(image.GetStem().Value()) == ToLower(FilePath(path).GetStem().Value())) {
    return true;
  }
  ZEL_LOG(kLogWarn,
          "ZelCSStatusManager::GetOtherCSInfo: pid %lld is alive but its exe '%s' does not match "
          "expected '%s' from cs.json. Treating cs.json as stale.",
          static_cast<long long>(pid), image.ToUtf8().c_str(), path.c_str());
  return false;
}

bool ZelCSStatusManager::GetOtherCSInfo(JsonValue& status) {
  JsonValue read;
  ReadStatusFile(read);
  if (!IsStatusValid(read)) {
    ReadStatusFileAt(GetRoamingCSStatusFilePath(), read);
    if (read.AsBool()) read["readFromAppData"] = true;
  }
  if (!IsStatusValid(read)) return false;
  ZEL_LOG(kLogInfo,
          "ZelCSStatusManager::GetOtherCSInfo: ZEL Client Service is running with pid = %lld %s",
          static_cast<long long>(read.GetMember("pid").AsInt64()),
          read.ToText().ToString().c_str());
  status = read;
  return true;
}

}  // namespace zel
