#include <windows.h>

#include <atomic>
#include <cstring>
#include <string>
#include <type_traits>

#include "core/common/LibraryLifetime.h"
#include "core/notify/NotificationSystemManagerWin.h"
#include "foundation/Guard.h"
#include "foundation/Log.h"
#include "foundation/ScopedHandle.h"
#include "foundation/ScopedLock.h"
#include "foundation/SingletonManager.h"
#include "foundation/SystemHelpers.h"
#include "foundation/TextConversion.h"
#include "foundation/WindowsError.h"
#include "platform/ProcessLauncher.h"

namespace zel {

static_assert(std::is_same<LRESULT, i64>::value && std::is_same<WPARAM, u64>::value &&
                  std::is_same<LPARAM, i64>::value && std::is_same<UINT, u32>::value,
              "the window procedure is declared without windows.h");

namespace {

std::atomic<NotificationTimeouts*> g_timeoutsForTesting{nullptr};
NotificationTimeouts g_testTimeouts;
std::atomic<NotificationReceiver> g_receiver{nullptr};

// Destroyed on the thread that created it, as windows must be.
struct WindowTraits {
  using Type = HWND;
  static Type Invalid() { return nullptr; }
  static bool IsValid(Type h) { return h != nullptr; }
  static void Close(Type h) {
    if (!DestroyWindow(h)) LogLastWindowsError("NotificationSystemManagerWin", "DestroyWindow");
  }
};

// The registration of the window class by one module.
struct WindowClassTraits {
  using Type = HINSTANCE;
  static Type Invalid() { return nullptr; }
  static bool IsValid(Type h) { return h != nullptr; }
  static void Close(Type h) {
    if (!UnregisterClassW(NotificationSystemManagerWin::kWindowClass, h))
      LogLastWindowsError("NotificationSystemManagerWin", "UnregisterClassW", kLogDebug);
  }
};

using ScopedWindow = ScopedResource<WindowTraits>;
using ScopedWindowClass = ScopedResource<WindowClassTraits>;

constexpr u32 kStopSliceMs = 50;
constexpr u32 kNameChars = 260;

HINSTANCE ModuleOfThisCode() {
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          reinterpret_cast<LPCWSTR>(&ModuleOfThisCode), &module)) {
    LogLastWindowsError("NotificationSystemManagerWin", "GetModuleHandleExW");
  }
  return module;
}

// The process that owns the window; 0 for a window that no longer exists (the call then
// leaves its argument as it was, hence the zero first).
DWORD WindowProcessId(HWND window) {
  DWORD pid = 0;
  if (window) GetWindowThreadProcessId(window, &pid);
  return pid;
}

bool RunsInOwnSession(DWORD pid) {
  DWORD own = 0;
  DWORD theirs = 0;
  if (!ProcessIdToSessionId(GetCurrentProcessId(), &own)) {
    LogLastWindowsError("NotificationSystemManagerWin::WindowProc", "ProcessIdToSessionId");
    return false;
  }
  if (!ProcessIdToSessionId(pid, &theirs)) {
    LogLastWindowsError("NotificationSystemManagerWin::WindowProc", "ProcessIdToSessionId",
                        kLogWarn);
    return false;
  }
  return own == theirs;
}

std::string ProcessImagePathUtf8(DWORD pid) {
  std::wstring path;
  QueryProcessImagePath(path, pid);
  return WStringToUtf8(path);
}

BOOL CALLBACK AddEnumeratedWindow(HWND window, LPARAM self) {
  RunGuarded("NotificationSystemManagerWin::DiscoverPeers", [&] {
    reinterpret_cast<NotificationSystemManagerWin*>(self)->AddWindow(window, true);
  });
  return TRUE;
}

}  // namespace

NotificationReceiver SetNotificationReceiver(NotificationReceiver receiver) {
  return g_receiver.exchange(receiver);
}

NotificationTimeouts GetNotificationTimeouts() {
  NotificationTimeouts* installed = g_timeoutsForTesting.load();
  return installed ? *installed : NotificationTimeouts{};
}

NotificationTimeouts SetNotificationTimeoutsForTesting(NotificationTimeouts timeouts) {
  NotificationTimeouts previous = GetNotificationTimeouts();
  g_testTimeouts = timeouts;
  g_timeoutsForTesting.store(&g_testTimeouts);
  return previous;
}

NotificationSystemManagerWin* NotificationSystemManagerWin::GetInstance(int mode) {
  return GetSingletonInstance<NotificationSystemManagerWin>(mode, kNotificationManagerWinSingleton);
}

NotificationSystemManagerWin::~NotificationSystemManagerWin() {
  shutDown_ = true;
  ScopedLock guard(startLock_);
  // Without limit: the thread runs on this object.
  StopThread(StdThread::kInfinite);
}

int NotificationSystemManagerWin::Enable(bool on) {
  NotificationSystemManagerWin* self = GetInstance(on ? kSingletonGetOrCreate : kSingletonGetOnly);
  if (self) self->StartNotificationSystem(on);
  return 0;
}

int NotificationSystemManagerWin::SendNotification(const char* name, const u8* payload,
                                                   u32 length) {
  if (!name || !*name) return 2;
  NotificationSystemManagerWin* self = GetInstance(kSingletonGetOrCreate);
  if (!self) return 1;
  self->StartNotificationSystem(true);
  return self->Broadcast(name, payload, length);
}

void NotificationSystemManagerWin::Shutdown() {
  NotificationSystemManagerWin* self = GetInstance(kSingletonGetOnly);
  if (!self) return;
  self->shutDown_ = true;
  ScopedLock guard(self->startLock_);
  self->StopThread(StdThread::kInfinite);
}

bool NotificationSystemManagerWin::OnWindowThread() const {
  return thread_.GetId() == static_cast<i64>(GetCurrentThreadId());
}

int NotificationSystemManagerWin::StartNotificationSystem(bool start) {
  // A handler on the window thread may send or register: the thread runs, and waiting here
  // for a stop under way would wait for this very thread.
  if (OnWindowThread()) {
    if (!start) StopThread(0);
    return 0;
  }
  ScopedLock guard(startLock_);
  if (!start) {
    StopThread(GetNotificationTimeouts().stopMs);
    return 0;
  }
  if (shutDown_ || thread_.IsRunning(false)) return 0;
  ZEL_LOG(kLogInfo, "NotificationSystemManagerWin::StartNotificationSystem start thread");
  quit_ = false;
  while (ready_.Wait(0)) {
    // A signal left by an earlier start that stopped waiting before it came.
  }
  if (thread_.Start(CallbackHolder::FromMember(&NotificationSystemManagerWin::ThreadEntry, this)) ==
      0) {
    ZEL_LOG(kLogError,
            "NotificationSystemManagerWin::StartNotificationSystem: the thread did not start");
    return 0;
  }
  if (!ready_.Wait(GetNotificationTimeouts().readyMs)) {
    ZEL_LOG(kLogWarn,
            "NotificationSystemManagerWin::StartNotificationSystem: the window is not ready yet");
  }
  return 0;
}

void NotificationSystemManagerWin::StopThread(u32 timeoutMs) {
  if (!thread_.IsRunning(false)) return;
  if (OnWindowThread()) {
    // A handler cannot wait for its own thread: the loop ends once it has returned.
    quit_ = true;
    PostQuitMessage(0);
    return;
  }
  if (IsLibraryDetaching() || IsProcessTerminating()) {
    // Under the loader lock no thread can end, and none is left to wait for: the process's
    // other threads are gone, or the thread that is unloading the library is the last one of
    // it (the window thread keeps the library loaded while it runs).
    quit_ = true;
    const i64 id = thread_.GetId();
    if (id > 0) PostThreadMessageW(static_cast<DWORD>(id), WM_QUIT, 0, 0);
    thread_.Join(0);
    return;
  }
  ZEL_LOG(kLogInfo, "NotificationSystemManagerWin::StartNotificationSystem stop thread");
  quit_ = true;
  bool ended = false;
  u32 waited = 0;
  for (;;) {
    // Posted again each slice: a thread that has no message queue yet refuses the post, and
    // sees quit_ before its loop instead.
    const i64 id = thread_.GetId();
    if (id > 0) PostThreadMessageW(static_cast<DWORD>(id), WM_QUIT, 0, 0);
    u32 slice = kStopSliceMs;
    if (timeoutMs != StdThread::kInfinite && timeoutMs - waited < slice) slice = timeoutMs - waited;
    if (thread_.Join(slice)) {
      ended = true;
      break;
    }
    waited += slice;
    if (timeoutMs != StdThread::kInfinite && waited >= timeoutMs) break;
    if (waited % 5000 == 0) {
      ZEL_LOG(kLogWarn,
              "NotificationSystemManagerWin::StartNotificationSystem: the window thread "
              "has not ended after %u ms",
              waited);
    }
  }
  if (!ended) {
    ZEL_LOG(kLogWarn,
            "NotificationSystemManagerWin::StartNotificationSystem: the window thread "
            "did not end within %u ms",
            timeoutMs);
  }
  AnnounceToPeers(false);
  ZEL_LOG(kLogInfo, "NotificationSystemManagerWin::StartNotificationSystem stopped thread");
}

int NotificationSystemManagerWin::ThreadEntry(u64 self, u64 argument) {
  return RunGuardedOr("NotificationSystemManagerWin::WindowThreadProc", 1, [&] {
    return reinterpret_cast<NotificationSystemManagerWin*>(self)->WindowThreadProc();
  });
}

int NotificationSystemManagerWin::WindowThreadProc() {
  static const char kWhere[] = "NotificationSystemManagerWin::WindowThreadProc";
  SetThreadName("ZELNotification");
  struct ReadyOnExit {
    // A start waits for the window; when there will be none it need not wait long.
    ConditionEvent& ready;
    bool signalled = false;
    ~ReadyOnExit() {
      if (!signalled) ready.Signal();
    }
  } readyOnExit{ready_};

  HINSTANCE module = ModuleOfThisCode();
  WNDCLASSW windowClass{};
  windowClass.style = CS_HREDRAW | CS_VREDRAW;
  windowClass.lpfnWndProc = &NotificationSystemManagerWin::WindowProcEntry;
  windowClass.hInstance = module;
  windowClass.lpszClassName = kWindowClass;
  ScopedWindowClass registration;
  if (RegisterClassW(&windowClass)) {
    registration.Reset(module);
  } else {
    const DWORD error = GetLastError();
    // Left registered by a thread of this module that could not unregister it: still ours.
    if (error != ERROR_CLASS_ALREADY_EXISTS) {
      LogWindowsError(kWhere, "RegisterClassW", error);
      return 1;
    }
  }
  ScopedWindow window(CreateWindowExW(0, kWindowClass, kWindowTitle, WS_OVERLAPPED, -5, -5, 0, 0,
                                      nullptr, nullptr, module, this));
  if (!window) {
    LogLastWindowsError(kWhere, "CreateWindowExW");
    return 1;
  }
  const HWND own = window.Get();
  window_ = own;
  ZEL_LOG(kLogInfo, "NotificationSystemManagerWin::WindowThreadProc hWnd=%p started", own);

  for (UINT message : {kProbeMessage, kAnnounceMessage, static_cast<u32>(WM_COPYDATA)}) {
    if (!ChangeWindowMessageFilterEx(own, message, MSGFLT_ALLOW, nullptr))
      LogLastWindowsError(kWhere, "ChangeWindowMessageFilterEx", kLogWarn);
  }
  DiscoverPeers();
  AnnounceToPeers(true);
  ready_.Signal();
  readyOnExit.signalled = true;

  MSG message{};
  while (!quit_) {
    const BOOL got = GetMessageW(&message, nullptr, 0, 0);
    if (got == 0) break;
    if (got == -1) {
      LogLastWindowsError(kWhere, "GetMessageW");
      break;
    }
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }

  window.Reset();  // its WM_DESTROY tells the peers
  registration.Reset();
  ZEL_LOG(kLogInfo, "NotificationSystemManagerWin::WindowThreadProc hWnd=%p ended", own);
  window_ = nullptr;
  return 0;
}

i64 __stdcall NotificationSystemManagerWin::WindowProcEntry(HWND window, u32 message, u64 wParam,
                                                            i64 lParam) {
  if (message == WM_NCCREATE) {
    // The instance travels in the window's own data, so the procedure never goes through the
    // registry (which would create a transport again during finalization).
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self =
      reinterpret_cast<NotificationSystemManagerWin*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (!self) return DefWindowProcW(window, message, wParam, lParam);
  return RunGuardedOr("NotificationSystemManagerWin::WindowProc", static_cast<i64>(0),
                      [&] { return self->WindowProc(window, message, wParam, lParam); });
}

i64 NotificationSystemManagerWin::WindowProc(HWND window, u32 message, u64 wParam, i64 lParam) {
  switch (message) {
    case WM_DESTROY:
      AnnounceToPeers(false);
      return 0;
    case WM_COPYDATA:
      return OnCopyData(reinterpret_cast<HWND>(wParam), reinterpret_cast<const void*>(lParam));
    case kProbeMessage:
      return 1;
    case kAnnounceMessage:
      AddWindow(reinterpret_cast<HWND>(wParam), lParam != 0);
      return 1;
    case kCheckPeerMessage:
      OnCheckPeer(reinterpret_cast<HWND>(wParam));
      return 1;
    default:
      return DefWindowProcW(window, message, wParam, lParam);
  }
}

i64 NotificationSystemManagerWin::OnCopyData(HWND sender, const void* copyData) {
  static const char kWhere[] = "NotificationSystemManagerWin::WindowProc";
  const auto* record = static_cast<const COPYDATASTRUCT*>(copyData);
  if (!record || record->cbData == 0 || !record->lpData) return 0;
  if (record->cbData > kMaxNameBytes + 1 + kMaxPayloadBytes) {
    ZEL_LOG(kLogWarn, "%s: WM_COPYDATA of %lu bytes ignored", kWhere, record->cbData);
    return 0;
  }
  // The name must end inside the data the sender gave: nothing beyond cbData is ours to read.
  const char* data = static_cast<const char*>(record->lpData);
  const u32 searched = record->cbData < kMaxNameBytes + 1 ? record->cbData : kMaxNameBytes + 1;
  const char* end = static_cast<const char*>(std::memchr(data, 0, searched));
  if (!end || end == data) return 0;
  const DWORD senderPid = WindowProcessId(sender);
  if (senderPid == 0 || !RunsInOwnSession(senderPid)) {
    ZEL_LOG(kLogWarn,
            "%s: WM_COPYDATA from window %p of process %lu in another session or gone, ignored",
            kWhere, sender, senderPid);
    return 0;
  }
  const u32 nameBytes = static_cast<u32>(end - data) + 1;
  const u32 length = record->cbData - nameBytes;
  if (length > kMaxPayloadBytes) {
    ZEL_LOG(kLogWarn, "%s: WM_COPYDATA with a payload of %u bytes ignored", kWhere, length);
    return 0;
  }
  const std::string name(data, end);
  const std::string payload(data + nameBytes, length);
  if (NotificationReceiver receiver = g_receiver.load()) {
    receiver(name.c_str(), length ? reinterpret_cast<const u8*>(payload.data()) : nullptr, length,
             senderPid);
  } else {
    ZEL_LOG(kLogWarn, "%s: notification '%s' dropped: no receiver", kWhere, name.c_str());
  }
  return 1;
}

void NotificationSystemManagerWin::OnCheckPeer(HWND peer) {
  const DWORD pid = WindowProcessId(peer);
  if (pid == 0 || !IsProcessRunning(pid)) AddWindow(peer, false);
  ++peerChecks_;
}

void NotificationSystemManagerWin::DiscoverPeers() {
  {
    ScopedLock lock(peersLock_);
    peers_.clear();
  }
  if (!EnumWindows(&AddEnumeratedWindow, reinterpret_cast<LPARAM>(this)))
    LogLastWindowsError("NotificationSystemManagerWin::DiscoverPeers", "EnumWindows");
}

void NotificationSystemManagerWin::AnnounceToPeers(bool arriving) {
  const HWND own = window_.load();
  for (HWND peer : GetPeerWindows()) {
    if (peer == own && own) continue;
    PostMessageW(peer, kAnnounceMessage, reinterpret_cast<WPARAM>(own), arriving ? 1 : 0);
  }
}

std::vector<HWND> NotificationSystemManagerWin::GetPeerWindows() const {
  ScopedLock lock(peersLock_);
  return std::vector<HWND>(peers_.begin(), peers_.end());
}

int NotificationSystemManagerWin::AddWindow(HWND window, bool add) {
  if (!window) return 1;
  const HWND own = window_.load();
  if (!add) {
    if (window == own) return 1;
    ScopedLock lock(peersLock_);
    peers_.erase(window);
    return 1;
  }
  if (window != own) {
    {
      ScopedLock lock(peersLock_);
      if (peers_.count(window)) return 1;
    }
    if (!IsPeerWindow(window)) return 1;
  }
  {
    ScopedLock lock(peersLock_);
    peers_.insert(window);
  }
  ZEL_LOG(kLogDev, "NotificationSystemManagerWin::AddWindow %p added from %s: pid %d", window,
          ProcessImagePathUtf8(WindowProcessId(window)).c_str(),
          static_cast<int>(WindowProcessId(window)));
  return 1;
}

bool NotificationSystemManagerWin::IsPeerWindow(HWND window) {
  if (!window) return false;
  wchar_t text[kNameChars] = {};
  if (GetClassNameW(window, text, kNameChars) <= 0 || lstrcmpiW(text, kWindowClass) != 0)
    return false;
  text[0] = L'\0';
  if (GetWindowTextW(window, text, kNameChars) <= 0 || lstrcmpiW(text, kWindowTitle) != 0)
    return false;
  // Bounded, so a hung process cannot hold the window thread.
  DWORD_PTR answer = 0;
  if (!SendMessageTimeoutW(window, kProbeMessage, 0, 0, SMTO_ABORTIFHUNG,
                           GetNotificationTimeouts().probeMs, &answer)) {
    return false;
  }
  return answer != 0;
}

int NotificationSystemManagerWin::Broadcast(const char* name, const u8* payload, u32 length) {
  if (!name || !*name) return 2;
  if (!payload) length = 0;
  const std::vector<HWND> peers = GetPeerWindows();
  std::string buffer(name);
  buffer.push_back('\0');
  if (length) buffer.append(reinterpret_cast<const char*>(payload), length);
  COPYDATASTRUCT record{};
  record.dwData = 1;
  record.cbData = static_cast<DWORD>(buffer.size());
  record.lpData = &buffer[0];
  const u32 deliveryMs = GetNotificationTimeouts().deliveryMs;
  for (HWND peer : peers) {
    // A stop under way: the thread may be the one broadcasting, and should end soon.
    if (quit_) break;
    const HWND own = window_.load();
    DWORD_PTR answer = 0;
    if (SendMessageTimeoutW(peer, WM_COPYDATA, reinterpret_cast<WPARAM>(own),
                            reinterpret_cast<LPARAM>(&record), SMTO_NORMAL, deliveryMs, &answer)) {
      continue;
    }
    const DWORD error = GetLastError();
    if ((error == ERROR_INVALID_WINDOW_HANDLE || error == ERROR_TIMEOUT) && own) {
      PostMessageW(own, kCheckPeerMessage, reinterpret_cast<WPARAM>(peer), 0);
    } else if (error != ERROR_INVALID_WINDOW_HANDLE && error != ERROR_TIMEOUT) {
      LogWindowsError("NotificationSystemManagerWin::Broadcast", "SendMessageTimeoutW", error,
                      kLogWarn);
    }
  }
  return 0;
}

}  // namespace zel
