#pragma once

#include "foundation/JsonValue.h"
#include "platform/FilePath.h"

namespace zel {

// Reads the status file "CS.json" that the client service writes (in the SDK data folder, and
// a copy in the roaming "Veridane\ZELSDK" folder): its "pid", "statusMessage" ("Closing"
// while it ends) and "path". Only read here; what it names is never started.
class ZelCSStatusManager {
 public:
  // True with the status copied out when the data-folder file, or else the roaming copy
  // (marked "readFromAppData": true), names a client service that runs.
  static bool GetOtherCSInfo(JsonValue& status);
  // The data-folder file parsed; false (status null) when it is missing or not JSON.
  static bool ReadStatusFile(JsonValue& status);
  static bool ReadStatusFileAt(const FilePath& file, JsonValue& status);
  // A pid of 1 or more that is not this process, not "Closing", a process that runs, and, when
  // "path" is given, an image of the same file stem.
  static bool IsStatusValid(const JsonValue& status);
};

}  // namespace zel
