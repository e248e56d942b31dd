/*
 * Keeps a table of named functions, filled by static registrations before main, and runs the one
 * that the first argument names.
 */
#include "tests/support/ChildProcess.h"

#include <cstring>
#include <map>

namespace zel::test {

namespace {
// A function-local static, so the map exists even when a registration in another source file is
// initialised first.
std::map<std::string, ChildMode>& Modes() {
  static std::map<std::string, ChildMode> modes;
  return modes;
}
}  // namespace

bool RegisterChildMode(const std::string& name, ChildMode mode) {
  Modes()[name] = std::move(mode);
  return true;
}

bool RunChildModeIfRequested(int argc, char** argv, int& exitCode) {
  static const char kPrefix[] = "--zel-child=";
  if (argc < 2 || std::strncmp(argv[1], kPrefix, sizeof(kPrefix) - 1) != 0) return false;
  auto it = Modes().find(argv[1] + sizeof(kPrefix) - 1);
  // An unknown name exits with 99. The mode gets argv from the "--zel-child=" argument on, so its
  // own arguments start at argv[1].
  exitCode = it == Modes().end() ? 99 : it->second(argc - 1, argv + 1);
  return true;
}

}  // namespace zel::test
