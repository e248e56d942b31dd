// A host that ends without Finalize_ZelSDKCore, or frees the library while it still works.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

#include "foundation/ScopedHandle.h"
#include "tests/core/RunChildProcess.h"
#include "tests/dll/CoreLibrary.h"
#include "tests/dll/EventFiles.h"
#include "tests/support/ChildProcess.h"

namespace zel::test {
namespace {

using nlohmann::json;

// Opens a session, queues events and ends the process with the worker running and the
// session open: the entry routine finalizes while the process terminates.
ZEL_CHILD_MODE(exit_without_finalize) {
  if (argc < 2) return 90;
  std::string base = argv[1];
  ProfileScope profile(std::wstring(base.begin(), base.end()));
  auto* core = new CoreLibrary();  // never freed: the process ends under it
  if (!core->ok() || core->Initialize() != 0) return 91;
  json reply = core->Send("Initialize", TestProduct());
  const std::string session = reply.value("session_id", std::string());
  if (session.empty()) return 92;
  // Enough that some are still queued when the process ends.
  for (int i = 0; i < 300; ++i) {
    core->Send("TrackEvent", {{"session_id", session}, {"event_name", "before exit"}});
  }
  // When the exit began, for the parent to time the exit alone.
  std::ofstream(std::filesystem::path(std::wstring(base.begin(), base.end()) + L"\\exit.tick"))
      << GetTickCount64();
  ExitProcess(7);
}

// The child's exit code; -1 when it could not start or did not end. A fault fails the test.
int RunChild(const char* mode, const std::wstring& argument) {
  const DWORD code = RunChildProcess(
      L"dll_tests.exe",
      L"--zel-child=" + std::wstring(mode, mode + std::strlen(mode)) + L" \"" + argument + L"\"",
      60000);
  return code == kChildTimedOut ? -1 : static_cast<int>(code);
}

TEST(ProcessExit, WithoutFinalizeTheProcessEndsPromptlyAndClosesTheOpenSession) {
  TempDir base;
  ASSERT_EQ(7, RunChild("exit_without_finalize", base.path()));
  const ULONGLONG ended = GetTickCount64();
  ULONGLONG began = 0;
  std::ifstream(std::filesystem::path(base.Join(L"exit.tick"))) >> began;
  ASSERT_NE(0u, began);
  // The entry routine waits for no thread: the ones the process had are gone.
  EXPECT_LT(ended - began, 3000u);
  ProfileScope view(base.path());
  EXPECT_EQ(1u, EventFilesOf(view, "CloseOpenSessions").size());
}

TEST(ProcessExit, FreeLibraryWhileTheWorkerRunsKeepsTheLibraryLoaded) {
  ProfileScope profile;
  auto core = std::make_unique<CoreLibrary>();
  ASSERT_TRUE(core->ok());
  json reply = core->Send("Initialize", TestProduct());
  ASSERT_EQ(0, CoreLibrary::Code(reply));
  ASSERT_TRUE(WaitFor(WorkerRuns));
  auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(core->Unload());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  // The worker holds its own reference: its code is not unloaded under it.
  EXPECT_NE(nullptr, GetModuleHandleW(L"ZelSDKCore.dll"));
  EXPECT_TRUE(WorkerRuns());
  // The process ends with the library loaded and its worker running.
}

}  // namespace
}  // namespace zel::test
