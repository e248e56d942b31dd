// What the library asks of the kernel on the host's thread: the DLL's import table is pointed
// at counting stand-ins for the calls that create, open, wait on or signal a kernel object, and
// the calls a host makes all the time must make none of them once the library is up.
#include <windows.h>

#include <process.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/dll/CoreLibrary.h"
#include "tests/dll/EventFiles.h"

namespace zel::test {
namespace {

constexpr int kCounted = 32;
std::atomic<DWORD> g_hostThread{0};
std::atomic<int> g_counts[kCounted];

void Note(int id) {
  if (GetCurrentThreadId() == g_hostThread.load()) ++g_counts[id];
}

template <int Id, typename F>
struct Counted;
template <int Id, typename R, typename... A>
struct Counted<Id, R (*)(A...)> {
  static inline R (*original)(A...) = nullptr;
  static R Call(A... arguments) {
    Note(Id);
    return original(arguments...);
  }
};

struct Hook {
  const char* name;
  void* replacement;
  void** original;
};

#define ZEL_COUNTED(id, fn)                                                   \
  Hook {                                                                      \
    #fn, reinterpret_cast<void*>(&Counted<id, decltype(&::fn)>::Call),        \
        reinterpret_cast<void**>(&Counted<id, decltype(&::fn)>::original)     \
  }

const Hook kHooks[] = {
    ZEL_COUNTED(0, CreateMutexW),         ZEL_COUNTED(1, CreateMutexA),
    ZEL_COUNTED(2, CreateMutexExW),       ZEL_COUNTED(3, CreateEventW),
    ZEL_COUNTED(4, CreateEventA),         ZEL_COUNTED(5, CreateEventExW),
    ZEL_COUNTED(6, CreateSemaphoreW),     ZEL_COUNTED(7, CreateSemaphoreA),
    ZEL_COUNTED(8, CreateSemaphoreExW),   ZEL_COUNTED(9, CreateWaitableTimerW),
    ZEL_COUNTED(10, OpenMutexW),          ZEL_COUNTED(11, OpenEventW),
    ZEL_COUNTED(12, OpenThread),          ZEL_COUNTED(13, OpenProcess),
    ZEL_COUNTED(14, CreateThread),        ZEL_COUNTED(15, DuplicateHandle),
    ZEL_COUNTED(16, CreateFileW),         ZEL_COUNTED(17, WaitForSingleObject),
    ZEL_COUNTED(18, WaitForSingleObjectEx), ZEL_COUNTED(19, WaitForMultipleObjects),
    ZEL_COUNTED(20, WaitForMultipleObjectsEx), ZEL_COUNTED(21, SignalObjectAndWait),
    ZEL_COUNTED(22, MsgWaitForMultipleObjects), ZEL_COUNTED(23, MsgWaitForMultipleObjectsEx),
    ZEL_COUNTED(24, ReleaseMutex),        ZEL_COUNTED(25, ReleaseSemaphore),
    ZEL_COUNTED(26, SetEvent),            ZEL_COUNTED(27, ResetEvent),
    ZEL_COUNTED(28, CreateFileA),         ZEL_COUNTED(29, _beginthreadex),
};

// Points the module's import slots of the hooked names at the counters while it lives.
class ImportCounter {
 public:
  explicit ImportCounter(HMODULE module) {
    auto* base = reinterpret_cast<BYTE*>(module);
    auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
    auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& imports =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (imports.VirtualAddress == 0) return;
    for (auto* d = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
         d->Name != 0; ++d) {
      auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(
          base + (d->OriginalFirstThunk ? d->OriginalFirstThunk : d->FirstThunk));
      auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->FirstThunk);
      for (; names->u1.AddressOfData != 0; ++names, ++slots) {
        if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
        const char* name = reinterpret_cast<const char*>(
            reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData)->Name);
        for (const Hook& hook : kHooks) {
          if (std::strcmp(hook.name, name) != 0) continue;
          *hook.original = reinterpret_cast<void*>(slots->u1.Function);
          Patch(&slots->u1.Function, reinterpret_cast<ULONG_PTR>(hook.replacement));
          patched_.push_back({&slots->u1.Function, *hook.original});
        }
      }
    }
  }
  ~ImportCounter() {
    for (auto& slot : patched_) Patch(slot.first, reinterpret_cast<ULONG_PTR>(slot.second));
  }
  ImportCounter(const ImportCounter&) = delete;
  ImportCounter& operator=(const ImportCounter&) = delete;

  size_t Patched() const { return patched_.size(); }

  // Counts the calls of the calling thread from here on.
  static void Begin() {
    for (auto& count : g_counts) count = 0;
    g_hostThread = GetCurrentThreadId();
  }
  // The counted calls since Begin, by name; "" when there were none.
  static std::string End() {
    g_hostThread = 0;
    std::string made;
    for (const Hook& hook : kHooks) {
      const int id = static_cast<int>(&hook - kHooks);
      if (g_counts[id] > 0) made += std::string(hook.name) + " x" + std::to_string(g_counts[id]) + " ";
    }
    return made;
  }

 private:
  static void Patch(ULONG_PTR* slot, ULONG_PTR value) {
    DWORD old = 0;
    VirtualProtect(slot, sizeof(*slot), PAGE_READWRITE, &old);
    *slot = value;
    VirtualProtect(slot, sizeof(*slot), old, &old);
  }
  std::vector<std::pair<ULONG_PTR*, void*>> patched_;
};

class HostThreadKernelObjects : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(profile.active() && core.ok()); }

  ProfileScope profile;
  CoreLibrary core;
};

TEST_F(HostThreadKernelObjects, TheEverydayCallsMakeNoneOnceTheLibraryIsUp) {
  ASSERT_EQ(0u, core.Initialize());
  const std::string session =
      core.Send("Initialize", TestProduct()).value("session_id", std::string());
  ASSERT_FALSE(session.empty());
  const std::string id = "{\"session_id\": \"" + session + "\"}";
  const std::string event =
      "{\"session_id\": \"" + session + "\", \"event_name\": \"counted\", \"_moreData\": {\"n\": 1}}";
  const std::string user = "{\"session_id\": \"" + session + "\", \"_type\": \"user\"}";
  const std::string machine = "{\"session_id\": \"" + session + "\", \"_type\": \"machine\"}";
  struct Call {
    const char* what;
    std::function<void()> run;
  };
  const Call calls[] = {
      {"TrackEvent", [&] { core.FreeMessage(core.ProcessMessage("TrackEvent", event.c_str())); }},
      {"GetSessionId", [&] { core.FreeMessage(core.ProcessMessage("GetSessionId", id.c_str())); }},
      {"HeartBeat user", [&] { core.FreeMessage(core.ProcessMessage("HeartBeat", user.c_str())); }},
      {"HeartBeat machine",
       [&] { core.FreeMessage(core.ProcessMessage("HeartBeat", machine.c_str())); }},
      {"TrackAPI_ZelSDKCore",
       [&] { core.TrackAPI(session.c_str(), 1, 1, 5, "open", "counted module", "{}"); }},
      {"TrackMicroEvent_ZelSDKCore",
       [&] { core.TrackMicroEvent(session.c_str(), "click", "counted module", 1, "{}"); }},
      {"TrackEventDuration_ZelSDKCore",
       [&] { core.TrackEventDuration(session.c_str(), "draw", 12, "counted module", "{}"); }},
      {"AddMetricValue_ZelSDKCore",
       [&] { core.AddMetricValue(session.c_str(), "size", "counted module", "bytes", 7, 1, "{}"); }},
  };
  // Each call once first: what a first call builds (a manager, its timer) is not the
  // everyday cost. Then the worker is let drain, so nothing contends with the host.
  for (const Call& call : calls) call.run();
  core.FreeMessage(
      core.ProcessMessage("FlushEvent", "{\"doNotCloseThread\": true, \"timeOut\": 10000}"));

  ImportCounter counter(GetModuleHandleW(L"ZelSDKCore.dll"));
  ASSERT_GT(counter.Patched(), 5u) << "the library's import table was not found";
  for (const Call& call : calls) {
    ImportCounter::Begin();
    for (int i = 0; i < 20; ++i) call.run();
    EXPECT_EQ("", ImportCounter::End()) << call.what;
  }

  // The counters see what the library does ask: Finalize ends the worker and waits for it.
  ImportCounter::Begin();
  core.Finalize();
  EXPECT_NE("", ImportCounter::End()) << "the counting stand-ins were not called";
}

}  // namespace
}  // namespace zel::test
