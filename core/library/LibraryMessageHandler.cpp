#include "core/library/LibraryMessageHandler.h"

#include <exception>

#include "foundation/Guard.h"
#include "foundation/Log.h"

namespace zel {

bool LibraryMessageHandler::ProcessMessage(const std::string& name, const std::string& data,
                                           std::string& output) {
  MessageRecord record;
  record.name = name;
  if (!data.empty()) record.input.Parse(DualString(data));
  i32 code = -1;
  bool found = Dispatch(name, &record, &code);
  record.output["_returnCode"] = code;
  output = record.output.ToText().ToString();
  return found;
}

bool LibraryMessageHandler::Dispatch(const std::string& name, MessageRecord* record, i32* code) {
  auto it = operations_.find(name);
  if (it == operations_.end()) {
    *code = kNoHandler;
    return false;
  }
  // A throwing operation still gets a reply with a code: the host sees a failed call, never
  // an exception.
  auto report = [&](const char* where, const char* what) noexcept {
    ZEL_LOG(kLogError, "%s: exception caught in '%s': %s", where, name.c_str(),
            what ? what : "unknown exception");
  };
  *code = RunGuardedOrReporting("LibraryMessageHandler::Dispatch", kOperationFailed, report,
                                [&] { return it->second.Invoke(record); });
  return true;
}

void LibraryMessageHandler::SetOperation(const std::string& name, CallbackHolder operation) {
  SetNamedCallback(operations_, name, std::move(operation));
}

std::vector<std::string> LibraryMessageHandler::OperationNames() const {
  std::vector<std::string> names;
  names.reserve(operations_.size());
  for (const auto& entry : operations_) names.push_back(entry.first);
  return names;
}

bool LibraryMessageHandler::HasOperation(const std::string& name) const {
  return operations_.count(name) != 0;
}

}  // namespace zel
