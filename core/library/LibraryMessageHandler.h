#pragma once

#include <map>
#include <string>
#include <vector>

#include "core/library/ILibraryExports.h"
#include "core/library/MessageRecord.h"
#include "foundation/CallbackHolder.h"
#include "foundation/Types.h"
#include "foundation/ResultCodes.h"

namespace zel {

// Message names to their operations; names match exactly (byte order, case-sensitive).
using NameMap = std::map<std::string, CallbackHolder>;

// Name-to-operation dispatch behind ILibraryExports. An operation is a CallbackHolder called
// with the MessageRecord pointer; it returns the result code that becomes "_returnCode".
// The map is filled during construction and only read afterwards, so concurrent messages need
// no lock here.
class LibraryMessageHandler : public ILibraryExports {
 public:
  // Result code of an unknown name.
  static constexpr i32 kNoHandler = kResultNoHandler;
  // Result code of an operation that threw.
  static constexpr i32 kOperationFailed = kResultInvalidArgs;

  LibraryMessageHandler() = default;
  ~LibraryMessageHandler() override = default;
  LibraryMessageHandler(const LibraryMessageHandler&) = delete;
  LibraryMessageHandler& operator=(const LibraryMessageHandler&) = delete;

  i32 Initialize(i32 argument) override { return kResultOk; }
  i32 Finalize() override { return kResultOk; }
  // Parses data (empty or invalid text: a null input), dispatches, sets "_returnCode" in the
  // output and writes it as text into output.
  bool ProcessMessage(const std::string& name, const std::string& data,
                      std::string& output) override;
  // Runs the operation of name with record and stores its result in code (2 when none
  // exists, and the result is false then).
  virtual bool Dispatch(const std::string& name, MessageRecord* record, i32* code);

  // Binds name to operation, replacing what was there; an unset operation removes the name.
  void SetOperation(const std::string& name, CallbackHolder operation);
  bool HasOperation(const std::string& name) const;
  size_t OperationCount() const { return operations_.size(); }
  // The bound names, in byte order.
  std::vector<std::string> OperationNames() const;

 private:
  NameMap operations_;
};

}  // namespace zel
