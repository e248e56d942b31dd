#pragma once

#include <functional>
#include <map>
#include <string>

#include "foundation/Types.h"

namespace zel {

// Plain function of two pointer-sized words; which word is the context depends on the kind.
using CallbackFn = int (*)(u64 first, u64 second);
using CallbackFunction = std::function<int(u64 argument)>;

// A handler record: kind 1 calls function(argument, context), kind 2 function(context,
// argument), kind 3 an owned general function object. Any other kind is called like kind 1.
class CallbackHolder {
 public:
  enum Kind : u32 { kNone = 0, kFunction = 1, kMember = 2, kStdFunction = 3 };

  CallbackHolder() = default;
  CallbackHolder(const CallbackHolder& other);
  CallbackHolder(CallbackHolder&& other) noexcept;
  CallbackHolder& operator=(const CallbackHolder& other);
  CallbackHolder& operator=(CallbackHolder&& other) noexcept;
  ~CallbackHolder() { Reset(); }

  static CallbackHolder FromFunction(CallbackFn function);
  static CallbackHolder FromFunctionAndContext(CallbackFn function, u64 context);
  // The call becomes function(object, argument): the form for methods of a manager.
  static CallbackHolder FromMember(CallbackFn function, const void* object);
  static CallbackHolder FromStdFunction(CallbackFunction function);

  bool IsSet() const { return function_ != nullptr; }
  u32 kind() const { return kind_; }
  u64 context() const { return context_; }

  // An unset record returns 0 without calling. A kind-3 record holding an empty function
  // object throws std::bad_function_call.
  int Invoke(u64 argument) const;
  int Invoke(const void* argument) const { return Invoke(reinterpret_cast<u64>(argument)); }
  void InvokeVoid(u64 argument) const { Invoke(argument); }
  void InvokeVoid(const void* argument) const { Invoke(argument); }

  void Reset();

 private:
  void CopyFrom(const CallbackHolder& other);

  void* function_ = nullptr;  // CallbackFn, or an owned CallbackFunction* for kind 3
  u64 context_ = 0;
  u32 kind_ = kNone;
};

// Inserts or replaces name with a copy of a set callback, erases it for an empty one; the
// callback argument is reset afterwards either way.
void SetNamedCallback(std::map<std::string, CallbackHolder>& map, const std::string& name,
                      CallbackHolder callback);

}  // namespace zel
