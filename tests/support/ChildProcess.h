#pragma once

#include <functional>
#include <string>

namespace zel::test {

// A test exe re-runs itself as a helper process: "--zel-child=NAME args..." runs the mode
// registered under NAME and exits with its result instead of running the tests.
using ChildMode = std::function<int(int argc, char** argv)>;

bool RegisterChildMode(const std::string& name, ChildMode mode);

// Runs the registered mode when argv asks for one; returns true and sets exitCode then.
bool RunChildModeIfRequested(int argc, char** argv, int& exitCode);

}  // namespace zel::test

#define ZEL_CHILD_MODE(name)                                                           \
  static int ZelChildMode_##name(int argc, char** argv);                               \
  static const bool kZelChildModeRegistered_##name =                                   \
      ::zel::test::RegisterChildMode(#name, &ZelChildMode_##name);                     \
  static int ZelChildMode_##name([[maybe_unused]] int argc, [[maybe_unused]] char** argv)
