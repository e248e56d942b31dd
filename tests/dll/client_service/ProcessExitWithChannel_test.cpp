// A host that ends without Finalize_ZelSDKCore while its channel to the client service is
// connected and busy: neither the entry routine nor a static destructor waits for the channel
// or tears it down, and the process ends promptly.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/core/RunChildProcess.h"
#include "tests/dll/client_service/LibraryWithClientService.h"
#include "tests/support/ChildProcess.h"

namespace zel::test {
namespace {

using nlohmann::json;

ZEL_CHILD_MODE(exit_with_channel) {
  if (argc < 3) return 90;
  const std::string base = argv[1];
  const std::string library = argv[2];
  ProfileScope profile(std::wstring(base.begin(), base.end()));
  auto* core = new CoreLibrary(std::wstring(library.begin(), library.end()));  // never freed
  if (!core->ok()) return 91;
  json reply = core->Send("Initialize", TestProduct());
  const std::string session = reply.value("session_id", std::string());
  if (session.empty()) return 92;
  for (int i = 0; i < 200; ++i) {
    core->Send("TrackEvent",
               {{"session_id", session}, {"event_name", "exit-" + std::to_string(i)}});
  }
  // Connected, and the stand-in has stopped reading: writes are in flight and queued.
  const std::wstring record = profile.DataFolder() + L"\\cs_received.jsonl";
  if (!Eventually([&] { return ReadText(record).find("exit-20") != std::string::npos; }, 20000)) {
    return 93;
  }
  // When the exit began, for the parent to time the exit alone.
  std::ofstream(std::filesystem::path(std::wstring(base.begin(), base.end()) + L"\\exit.tick"))
      << GetTickCount64();
  ExitProcess(7);
}

class ProcessExitWithChannel : public ::testing::TestWithParam<const char*> {};

// A stand-in that keeps reading (writes complete while the process ends), or one that has
// stopped (writes in flight and queued).
TEST_P(ProcessExitWithChannel, TheProcessEndsPromptly) {
  TempDir base;
  ProfileScope view(base.path());
  const json control = std::string(GetParam()) == "reading" ? json{{"ack", "now"}}
                                                            : json{{"stopReadingAfterFrames", 30}};
  LibraryWithClientService library(view, control);
  const DWORD code = RunChildProcess(
      L"dll_client_service_tests.exe",
      L"--zel-child=exit_with_channel \"" + base.path() + L"\" \"" + library.LibraryPath() + L"\"",
      30000);
  const ULONGLONG ended = GetTickCount64();
  ASSERT_EQ(7u, code);
  const ULONGLONG exitBegan = std::stoull(ReadText(base.Join(L"exit.tick")));
  // A teardown of the channel (by the library or by the IPC library's static destructors)
  // would wait for the queue and for threads that are gone, or for locks they held.
  EXPECT_LT(ended - exitBegan, 2500u);
}

INSTANTIATE_TEST_SUITE_P(Peers, ProcessExitWithChannel, ::testing::Values("reading", "stalled"));

}  // namespace
}  // namespace zel::test
