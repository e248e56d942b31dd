/*
 * Keeps one JSON pointer together with a flag that says whether the facet must free it. SetData is
 * where a new object comes in, and DropLocked frees or forgets the old one. Methods call each
 * other with the lock held, so it has to be recursive.
 */
#include "policy/FacetBase.h"

#include <set>

#include "foundation/ScopedLock.h"

namespace zel::Facet {

Base::~Base() {
  ScopedLock guard(lock_);
  DropLocked();
}

void Base::DropLocked() {
  if (owns_) delete data_;
  data_ = nullptr;
  owns_ = false;
}

JsonValue Base::GetMergedData(const JsonValue& extra) const {
  JsonValue copy = GetData();
  if (extra.AsBool()) copy.Merge(extra, false);
  return copy;
}

void Base::RemovePrefixedKeys() {
  ScopedLock guard(lock_);
  if (data_ == nullptr) return;
  const std::string prefix = GetName() + "_";
  // Names are collected first: removing members while walking them would skip some.
  const std::set<DualString> names = GetJsonKeySet(*data_);
  for (const DualString& name : names) {
    const std::string text = name.ToString();
    if (text.compare(0, prefix.size(), prefix) == 0) data_->RemoveMember(text);
  }
}

void Base::SetData(JsonValue* value, bool own) {
  ScopedLock guard(lock_);
  if (!own) {
    // Passing the held pointer changes nothing, not even ownership; going on would free an owned
    // object and then keep its dangling address.
    if (value == data_) return;
    DropLocked();
    data_ = value;
    return;
  }
  if (value == nullptr) {
    if (data_ == nullptr) {
      data_ = new JsonValue();
      owns_ = true;
    }
    return;
  }
  // Copied before the old object goes: value may be that object or live inside it.
  JsonValue* copy = new JsonValue(*value);
  DropLocked();
  data_ = copy;
  owns_ = true;
}

const JsonValue& Base::GetData() const {
  ScopedLock guard(lock_);
  return data_ ? *data_ : JsonValue::Null;
}

JsonValue& Base::GetMutableData() {
  ScopedLock guard(lock_);
  // Creates a null value only when nothing is held, so the dereference below is valid.
  SetData(nullptr, true);
  return *data_;
}

bool Base::OwnsData() const {
  ScopedLock guard(lock_);
  return owns_;
}

}  // namespace zel::Facet
