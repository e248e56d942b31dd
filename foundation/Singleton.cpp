/*
 * Stores a singleton's name; null keeps the current one.
 */
#include "foundation/Singleton.h"

namespace zel {

void Singleton::SetName(const char* name) {
  if (name) name_ = name;
}

}  // namespace zel
