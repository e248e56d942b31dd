/*
 * Stores a callable of one of three forms behind an untyped pointer, a context word and a kind,
 * and calls it back in the form the kind names. The factories set the three together, and Invoke
 * and Reset rely on the kind to cast the pointer back. Only the general function object is owned:
 * copying clones it, moving hands it over and Reset deletes it.
 */
#include "foundation/CallbackHolder.h"

#include <utility>

namespace zel {

CallbackHolder::CallbackHolder(const CallbackHolder& other) { CopyFrom(other); }

CallbackHolder::CallbackHolder(CallbackHolder&& other) noexcept
    : function_(other.function_), context_(other.context_), kind_(other.kind_) {
  // The source must forget the pointer, or both destructors would delete the same function object.
  other.function_ = nullptr;
  other.context_ = 0;
  other.kind_ = kNone;
}

CallbackHolder& CallbackHolder::operator=(const CallbackHolder& other) {
  // Self-assignment would reset the record before copying it.
  if (this == &other) return *this;
  Reset();
  CopyFrom(other);
  return *this;
}

CallbackHolder& CallbackHolder::operator=(CallbackHolder&& other) noexcept {
  if (this == &other) return *this;
  Reset();
  // After Reset this record is unset, so the swap also leaves the source unset.
  std::swap(function_, other.function_);
  std::swap(context_, other.context_);
  std::swap(kind_, other.kind_);
  return *this;
}

// Overwrites without freeing, so the record must be unset on entry.
void CallbackHolder::CopyFrom(const CallbackHolder& other) {
  context_ = other.context_;
  kind_ = other.kind_;
  if (other.kind_ == kStdFunction && other.function_) {
    // If this allocation throws during an assignment, function_ is still null from Reset, so a
    // later delete does nothing.
    function_ = new CallbackFunction(*static_cast<CallbackFunction*>(other.function_));
  } else {
    function_ = other.function_;
  }
}

CallbackHolder CallbackHolder::FromFunction(CallbackFn function) {
  return FromFunctionAndContext(function, 0);
}

CallbackHolder CallbackHolder::FromFunctionAndContext(CallbackFn function, u64 context) {
  CallbackHolder holder;
  // A null function gives an unset record, which SetNamedCallback treats as a request to erase.
  if (!function) return holder;
  holder.function_ = reinterpret_cast<void*>(function);
  holder.context_ = context;
  holder.kind_ = kFunction;
  return holder;
}

CallbackHolder CallbackHolder::FromMember(CallbackFn function, const void* object) {
  CallbackHolder holder;
  if (!function) return holder;
  holder.function_ = reinterpret_cast<void*>(function);
  holder.context_ = reinterpret_cast<u64>(object);
  holder.kind_ = kMember;
  return holder;
}

CallbackHolder CallbackHolder::FromStdFunction(CallbackFunction function) {
  CallbackHolder holder;
  holder.function_ = new CallbackFunction(std::move(function));
  holder.kind_ = kStdFunction;
  return holder;
}

int CallbackHolder::Invoke(u64 argument) const {
  if (!function_) return 0;
  switch (kind_) {
    case kStdFunction:
      return (*static_cast<CallbackFunction*>(function_))(argument);
    case kMember:
      return reinterpret_cast<CallbackFn>(function_)(context_, argument);
    default:
      // The argument comes first here and second for kMember: with context 7, Invoke(3) calls
      // function(3, 7) here but function(7, 3) there.
      return reinterpret_cast<CallbackFn>(function_)(argument, context_);
  }
}

void CallbackHolder::Reset() {
  if (kind_ == kStdFunction) delete static_cast<CallbackFunction*>(function_);
  function_ = nullptr;
  context_ = 0;
  kind_ = kNone;
}

void SetNamedCallback(std::map<std::string, CallbackHolder>& map, const std::string& name,
                      CallbackHolder callback) {
  if (callback.IsSet())
    map[name] = callback;
  else
    map.erase(name);
  callback.Reset();
}

}  // namespace zel
