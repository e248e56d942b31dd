#pragma once

#include <memory>
#include <string>

#include "foundation/JsonValue.h"
#include "foundation/RecursiveMutex.h"

namespace zel::Facet {

// A named JSON object that either belongs to the facet or is a view over an object someone
// else owns. The lock guards only the pointer and the ownership flag: the object itself is
// protected by whoever owns it (a view shares its owner's protection).
class Base {
 public:
  Base() = default;
  // Drops the data: frees it only when owned.
  virtual ~Base();
  Base(const Base&) = delete;
  Base& operator=(const Base&) = delete;

  // A deep copy of the object with the members of extra merged in without overwriting
  // (only when extra is truthy).
  virtual JsonValue GetMergedData(const JsonValue& extra) const;
  virtual std::string GetName() const = 0;
  // A new facet of the same kind that owns a deep copy of this facet's object.
  virtual std::unique_ptr<Base> Clone() const = 0;
  // Removes every member named after the facet followed by "_".
  virtual void RemovePrefixedKeys();

  // own false: become a view over value (null drops the data); an owned object held before
  // is freed. own true: own a deep copy of value; without a value, keep whatever is held
  // (or start a new owned null value when nothing is).
  void SetData(JsonValue* value, bool own);
  // The object, or the shared null value when there is none. Read it after the call; the
  // lock is not held then.
  const JsonValue& GetData() const;
  // The object to write into; a facet without one first gets an owned null value.
  JsonValue& GetMutableData();

  bool OwnsData() const;

 private:
  // Frees the data when owned; the lock is held by the caller.
  void DropLocked();

  JsonValue* data_ = nullptr;  // owned when owns_, else borrowed
  bool owns_ = false;
  mutable RecursiveMutex lock_;
};

}  // namespace zel::Facet
