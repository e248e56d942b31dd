// The core tests reach the rooms below the library directly, without the message handler that
// installs their hooks in the product: every test starts with them installed, as the handler's
// constructor leaves them.
#include <gtest/gtest.h>

#include "core/library/ZelSDKCoreMessageHandler.h"

namespace zel {
namespace {

class LibraryHooksEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { InstallLibraryHooks(); }
};

[[maybe_unused]] ::testing::Environment* const kLibraryHooks =
    ::testing::AddGlobalTestEnvironment(new LibraryHooksEnvironment);

}  // namespace
}  // namespace zel
