// shutdown_bench: Finalize_ZelSDKCore with 5,000 and 20,000 "TrackEvent"s queued, with and
// without the stand-in client service (time, events in files or at the service, events lost),
// beside the time to write as many files straight; the peak working set of 800,000 calls from
// 8 threads, with a service that reads and one that stops reading, beside the process's own
// before the library came; exits with calls in flight (runs, hangs, faults), beside a child
// that exits without the library. Each part runs in a process and a profile of its own.
//
//   shutdown_bench.exe [exits] [calls] [calls with the stalled service]
//   (defaults 200, 800000 and 80000: past the queue's bound each call of the stalled run
//   writes its own event file). SHUTDOWN_BENCH_LOG=<level> prints the Finalize runs' logs.
#include <windows.h>

#include <psapi.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/dll/CoreLibrary.h"
#include "tests/dll/EventFiles.h"
#include "tests/dll/client_service/LibraryWithClientService.h"

using namespace zel::test;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Widens char by char without any code page conversion, so it is meant for plain ASCII text.
std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// The peak covers the whole life of the process and never falls, so a figure from before the
// library came has to be read before anything else runs. The division drops the fraction of a
// megabyte.
size_t PeakWorkingSetMb() {
  PROCESS_MEMORY_COUNTERS counters = {};
  counters.cb = sizeof(counters);
  GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof(counters));
  return counters.PeakWorkingSetSize / (1024 * 1024);
}

// Gives an empty string when the reply carries no session_id; the children turn that into exit
// code 92.
std::string Session(CoreLibrary& core) {
  return core.Send("Initialize", TestProduct()).value("session_id", std::string());
}

// Runs this exe again with the arguments; its exit code, or kHung when it did not end in
// timeoutMs; its error output goes to errFile.
constexpr DWORD kHung = 0xFFFF0001;
// The result is also kHung when the process could not be started, and then ms is left as the
// caller set it.
DWORD RunSelf(const std::wstring& arguments, DWORD timeoutMs, const std::wstring& errFile,
              double* ms = nullptr) {
  wchar_t self[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  // The path of the exe is quoted because it may hold spaces; callers quote their own arguments
  // where needed.
  std::wstring line = L"\"" + std::wstring(self) + L"\" " + arguments;
  // The handle must be inheritable, and CreateProcessW must be told to inherit, or the child could
  // not write to the file. CREATE_ALWAYS empties the file, so a caller can use one name for
  // several runs as long as it reads each result before the next run.
  SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
  HANDLE err = CreateFileW(errFile.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                           CREATE_ALWAYS, 0, nullptr);
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  // Output and error share one handle, and with it one file position, so neither overwrites the
  // other.
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdError = err;
  startup.hStdOutput = err;
  PROCESS_INFORMATION started = {};
  auto begin = Clock::now();
  // CreateProcessW may write to the command line it is given, hence the mutable buffer from
  // data().
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                      &started)) {
    CloseHandle(err);
    return kHung;
  }
  // The child holds its own inherited copy, so the parent can drop its handle at once.
  CloseHandle(err);
  CloseHandle(started.hThread);
  // Stays kHung unless the process ends within the time.
  DWORD code = kHung;
  if (WaitForSingleObject(started.hProcess, timeoutMs) == WAIT_OBJECT_0) {
    GetExitCodeProcess(started.hProcess, &code);
  } else {
    // Termination is not complete when the call returns. The wait gives the process up to five
    // seconds to go, so that its files are closed before the caller removes the folders.
    TerminateProcess(started.hProcess, 1);
    WaitForSingleObject(started.hProcess, 5000);
  }
  // Covers starting the process as well as its run, and the full timeout when it hung.
  if (ms) *ms = Ms(Clock::now() - begin);
  CloseHandle(started.hProcess);
  return code;
}

// Windows error statuses start at 0xC0000000, for example 0xC0000005 for an access violation.
// kHung lies in the same range and has to be excluded by name. A child that reports something
// "Unhandled" in its output counts as faulted even if its exit code looks normal.
bool Faulted(DWORD code, const std::wstring& errFile) {
  return (code >= 0xC0000000u && code != kHung) ||
         ReadText(errFile).find("Unhandled") != std::string::npos;
}

// --- Finalize with N queued -------------------------------------------------------------

// Child: queues n "TrackEvent"s and finalizes; prints "<ms> <files> <at service>".
int FinalizeChild(int n, bool service) {
  // Declared first so that it is destroyed last, after the library, the service and the profile
  // that use the folder.
  TempDir base;
  ProfileScope profile(base.path());
  // The configuration must be on disk before the library is loaded and initialized. The value goes
  // in unquoted, so 3 gives {"LogLevel": 3}.
  if (const char* keep = std::getenv("SHUTDOWN_BENCH_LOG")) {
    std::filesystem::create_directories(profile.DataFolder());
    std::ofstream(std::filesystem::path(profile.DataFolder() + L"\\ZelSDKGlobal.config"))
        << "{\"LogLevel\": " << keep << "}";
  }
  std::unique_ptr<LibraryWithClientService> withService;
  if (service) withService = std::make_unique<LibraryWithClientService>(profile, json{{"ack", "now"}});
  auto core = std::make_unique<CoreLibrary>(withService ? withService->LibraryPath()
                                                        : BuiltLibraryPath());
  // The exit codes tell the failures apart: 91 when the library did not load, 92 when it gave no
  // session.
  if (!core->ok()) return 91;
  const std::string session = Session(*core);
  if (session.empty()) return 92;
  for (int i = 0; i < n; ++i) {
    // The names q0, q1 and so on share a prefix, by which the events are found again in the files
    // and at the service.
    const std::string one = json{{"session_id", session}, {"event_name", "q" + std::to_string(i)}}.dump();
    char* reply = core->ProcessMessage("TrackEvent", one.c_str());
    core->FreeMessage(reply);
  }
  // Only Finalize is timed; the calls that filled the queue are already over.
  auto start = Clock::now();
  core->Finalize();
  const double ms = Ms(Clock::now() - start);
  // Counted after Finalize has returned, so an event found in neither place was lost.
  const size_t files = EventFileNames(profile, "q").size();
  const size_t atService = withService ? withService->RecordedNames("q").size() : 0;
  std::printf("%.0f %zu %zu\n", ms, files, atService);
  if (std::getenv("SHUTDOWN_BENCH_LOG")) {
    std::fprintf(stderr, "%s", profile.LogText().c_str());
    for (const auto& entry : std::filesystem::recursive_directory_iterator(profile.DataFolder())) {
      if (entry.path().filename() == "ZelSDK.log") std::fprintf(stderr, "LOG %s\n", ReadText(entry.path().wstring()).c_str());
    }
  }
  return 0;
}

// Child: the floor, n files of an event's size written and renamed.
int FileFloorChild(int n) {
  TempDir base;
  const std::string text(600, 'x');
  auto start = Clock::now();
  for (int i = 0; i < n; ++i) {
    const std::wstring path = base.Join(L"e" + std::to_wstring(i) + L".json.user");
    // The stream is a temporary and closes at the end of this statement, so the file is complete
    // and closed when it is renamed.
    std::ofstream(std::filesystem::path(path + L".saving"), std::ios::binary) << text;
    MoveFileExW((path + L".saving").c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
  }
  std::printf("%.0f\n", Ms(Clock::now() - start));
  return 0;
}

// --- Flood --------------------------------------------------------------------------------

int FloodChild(int calls, const std::string& peer) {
  // Read before the profile, the service and the library exist, as the peak would include them
  // afterwards.
  const size_t before = PeakWorkingSetMb();
  TempDir base;
  ProfileScope profile(base.path());
  std::unique_ptr<LibraryWithClientService> withService;
  if (peer != "none") {
    // Only "stalled" gives a service that stops reading, after 50 frames; any other name except
    // "none" gives one that acknowledges at once.
    withService = std::make_unique<LibraryWithClientService>(
        profile, peer == "stalled" ? json{{"stopReadingAfterFrames", 50}} : json{{"ack", "now"}});
  }
  auto core = std::make_unique<CoreLibrary>(withService ? withService->LibraryPath()
                                                        : BuiltLibraryPath());
  if (!core->ok()) return 91;
  const std::string session = Session(*core);
  if (session.empty()) return 92;
  const std::string data = json{{"session_id", session}, {"event_name", "flood"}}.dump();
  std::atomic<int> failed{0};
  auto start = Clock::now();
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      // Each thread makes an equal share and a remainder is dropped: 800000 calls give 100000 per
      // thread, while 1001 give 125 each, 1000 in all.
      for (int i = 0; i < calls / 8; ++i) {
        char* reply = core->ProcessMessage("TrackEvent", data.c_str());
        // A null reply counts as failed, and so does a reply object without _returnCode, through
        // the default of -1.
        if (!reply || json::parse(reply, nullptr, false).value("_returnCode", -1) != 0) ++failed;
        core->FreeMessage(reply);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  const double callMs = Ms(Clock::now() - start);
  const size_t peak = PeakWorkingSetMb();
  std::printf("%zu %zu %.0f %d\n", before, peak, callMs, failed.load());
  // ExitProcess does not flush the C runtime's buffers, so without this the parent could find no
  // figures in the file.
  std::fflush(stdout);
  ExitProcess(0);  // what is queued is not the figure
}

// --- Exits with calls in flight -------------------------------------------------------

int ExitChild(const std::string& base, const std::string& library) {
  // The folder and the library path come from the parent, which keeps them and the service alive
  // until this process has ended.
  ProfileScope profile(Wide(base));
  auto* core = new CoreLibrary(Wide(library));  // never freed: the process ends under it
  if (!core->ok()) return 91;
  const std::string session = Session(*core);
  if (session.empty()) return 92;
  std::atomic<int> calls{0};
  for (int t = 0; t < 8; ++t) {
    // The threads hold calls by reference although they are detached. That holds because this
    // function does not return once they run: it waits and then ends the process.
    std::thread([core, session, t, &calls] {
      const std::string data = json{{"session_id", session}, {"event_name", "x"}}.dump();
      for (int i = 0;; ++i) {
        // The thread number shifts the sequence, so the threads start on different calls: thread 0
        // with TrackEvent, thread 1 with GetSessionId, thread 2 with a micro event, thread 3 with
        // Initialize. Threads 4 to 7 repeat this.
        switch ((i + t) % 4) {
          case 0: core->FreeMessage(core->ProcessMessage("TrackEvent", data.c_str())); break;
          case 1: core->FreeMessage(core->ProcessMessage("GetSessionId", nullptr)); break;
          case 2: core->TrackMicroEvent(session.c_str(), "micro", "m", 1, nullptr); break;
          default: core->FreeMessage(core->ProcessMessage("Initialize", TestProduct().dump().c_str()));
        }
        ++calls;
      }
    }).detach();
  }
  while (calls.load() < 400) Sleep(1);
  // Reached once the threads have made 400 calls between them, while they are still calling. The
  // parent takes 7 as the sign of a normal exit, so 91 and 92 show up among its other codes.
  ExitProcess(7);
}

// Ends with the same code as ExitChild but never loads the library, which gives the bare cost of
// starting and ending a process.
int ExitFloorChild() { ExitProcess(7); }

// --- Parent -----------------------------------------------------------------------------

void FinalizeFigures(int n, bool service) {
  TempDir scratch;
  const std::wstring err = scratch.Join(L"err.txt");
  // The child prints its figures on its output, which goes to the same file.
  double ms = 0;
  DWORD code = RunSelf(L"--finalize " + std::to_wstring(n) + (service ? L" service" : L" none"),
                       3600000, err, &ms);
  // Remains -1 when the child printed nothing. The counts then stay 0, so the line shows all n
  // events as lost, next to the failure mark.
  double finalizeMs = -1;
  size_t files = 0, atService = 0;
  std::sscanf(ReadText(err).c_str(), "%lf %zu %zu", &finalizeMs, &files, &atService);
  // Reuses the same file, which this run empties, so the figures above must have been read
  // already.
  RunSelf(L"--file-floor " + std::to_wstring(n), 3600000, err);
  double floorMs = std::atof(ReadText(err).c_str());
  // Signed arithmetic, so a sum above n would show as a negative number instead of a huge one.
  // With 5000 queued, 4200 in files and 700 at the service, 100 are lost.
  const long lost = static_cast<long>(n) - static_cast<long>(files + atService);
  std::printf("Finalize, %6d queued, %-10s %7.0f ms  files %6zu  at service %6zu  lost %5ld"
              "   (floor: %d files written straight %6.0f ms)%s\n",
              n, service ? "service" : "no service", finalizeMs, files, atService, lost, n,
              floorMs, code == 0 ? "" : "  CHILD FAILED");
}

void FloodFigures(int calls, const char* peer) {
  TempDir scratch;
  const std::wstring err = scratch.Join(L"err.txt");
  // The child gets ten minutes. When it fails before printing, the figures stay 0 and the line
  // carries the failure mark.
  DWORD code = RunSelf(L"--flood " + std::to_wstring(calls) + L" " + Wide(peer), 600000, err);
  size_t before = 0, peak = 0;
  double callMs = 0;
  int failed = 0;
  std::sscanf(ReadText(err).c_str(), "%zu %zu %lf %d", &before, &peak, &callMs, &failed);
  std::printf("%d calls from 8 threads, service %-8s peak working set %5zu MB  calls %7.0f ms"
              "  failed %d   (floor: the process before the library %zu MB)%s\n",
              calls, peer, peak, callMs, failed, before, code == 0 ? "" : "  CHILD FAILED");
}

void ExitFigures(int runs) {
  TempDir scratch;
  const std::wstring err = scratch.Join(L"err.txt");
  int hangs = 0, faults = 0, other = 0;
  double worstMs = 0, totalMs = 0;
  for (int i = 0; i < runs; ++i) {
    TempDir base;
    ProfileScope view(base.path());
    // Each run gets a fresh folder, profile and service. They are destroyed in reverse order at
    // the end of the pass, when RunSelf has already waited for the child.
    LibraryWithClientService library(view, json{{"ack", "now"}});
    double ms = 0;
    DWORD code = RunSelf(L"--exit \"" + base.path() + L"\" \"" + library.LibraryPath() + L"\"",
                         30000, err, &ms);
    // Each run falls in one class at most, and a run that ended with 7 and no fault text is
    // counted in none of them.
    if (code == kHung) ++hangs;
    else if (Faulted(code, err)) ++faults;
    else if (code != 7) ++other;
    // A hung run enters with its whole wait, so a single hang lifts the worst time to about 30
    // seconds.
    worstMs = std::max(worstMs, ms);
    totalMs += ms;
  }
  double floorMs = 0;
  // The floor is a single run, not a mean.
  RunSelf(L"--exit-floor", 30000, err, &floorMs);
  std::printf("Exits with calls in flight, service connected: runs %d  hangs %d  faults %d"
              "  other codes %d  mean %.0f ms  worst %.0f ms   (floor: an exit without the "
              "library %.0f ms)\n",
              runs, hangs, faults, other, totalMs / std::max(1, runs), worstMs, floorMs);
}

}  // namespace

int main(int argc, char** argv) {
  // The child modes are tested first, since the same exe is parent and child. Without one of them
  // the arguments are read as plain numbers by position.
  if (argc >= 3 && std::strcmp(argv[1], "--finalize") == 0) {
    return FinalizeChild(std::atoi(argv[2]), argc > 3 && std::strcmp(argv[3], "service") == 0);
  }
  if (argc >= 3 && std::strcmp(argv[1], "--file-floor") == 0) return FileFloorChild(std::atoi(argv[2]));
  if (argc >= 4 && std::strcmp(argv[1], "--flood") == 0) return FloodChild(std::atoi(argv[2]), argv[3]);
  if (argc >= 4 && std::strcmp(argv[1], "--exit") == 0) return ExitChild(argv[2], argv[3]);
  if (argc >= 2 && std::strcmp(argv[1], "--exit-floor") == 0) return ExitFloorChild();

  const int exits = argc > 1 ? std::atoi(argv[1]) : 200;
  const int calls = argc > 2 ? std::atoi(argv[2]) : 800000;
  const int stalledCalls = argc > 3 ? std::atoi(argv[3]) : 80000;
  // Unbuffered, so that each line appears as soon as its part is done, even when the output is
  // redirected.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  for (int n : {5000, 20000}) {
    for (bool service : {false, true}) FinalizeFigures(n, service);
  }
  // An exits argument of 0 skips this part; the others run regardless.
  if (exits > 0) ExitFigures(exits);
  // The name must differ from "none" and "stalled" for FloodChild to start the service that keeps
  // reading.
  FloodFigures(calls, "reading");
  FloodFigures(stalledCalls, "stalled");
  return 0;
}
