#pragma once

#include <string>

#include "foundation/Types.h"

namespace zel {

// The three entry points a library of this SDK family offers behind its exports.
class ILibraryExports {
 public:
  virtual i32 Initialize(i32 argument) = 0;
  virtual i32 Finalize() = 0;
  // True when an operation exists for name; output receives the reply text either way.
  virtual bool ProcessMessage(const std::string& name, const std::string& data,
                              std::string& output) = 0;
  virtual ~ILibraryExports() = default;
};

}  // namespace zel
