#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "core/notify/NotificationSystemManager.h"
#include "core/notify/NotificationSystemManagerWin.h"
#include "foundation/CallbackHolder.h"
#include "foundation/ScopedHandle.h"
#include "foundation/SingletonManager.h"
#include "foundation/WaitUntil.h"
#include "tests/ipc/PeerProcess.h"

namespace zel::test {

using PeerProcess = zel::ipc::test::PeerProcess;

// Generous: it runs out only when a test fails, and a loaded machine is slow.
inline bool WaitFor(const std::function<bool()>& condition, i64 timeoutMs = 10000) {
  return WaitUntil(CallbackHolder::FromStdFunction([&](u64) { return condition() ? 1 : 0; }), 0,
                   timeoutMs, 5);
}

// A notification name of this process alone: test processes run side by side and every
// broadcast reaches all of them.
inline std::string UniqueName(const std::string& base) {
  static int counter = 0;
  return base + std::to_string(GetCurrentProcessId()) + "_" + std::to_string(++counter);
}

inline std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// One command-line argument as the C runtime will read it back, quotes and backslashes kept.
inline std::wstring Arg(const std::wstring& text) {
  std::wstring quoted = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : text) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') backslashes = backslashes * 2 + 1;
    quoted.append(backslashes, L'\\');
    backslashes = 0;
    quoted.push_back(c);
  }
  quoted.append(backslashes * 2, L'\\');
  return quoted + L"\"";
}

inline std::wstring HexWindow(HWND window) {
  wchar_t text[32];
  std::swprintf(text, 32, L"%llx",
                static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(window)));
  return text;
}

inline DWORD WindowPid(HWND window) {
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  return pid;
}

// The peer window of that process in the transport's set, or null.
inline HWND PeerOfProcess(DWORD pid) {
  NotificationSystemManagerWin* transport =
      NotificationSystemManagerWin::GetInstance(kSingletonGetOnly);
  if (!transport) return nullptr;
  for (HWND window : transport->GetPeerWindows())
    if (WindowPid(window) == pid) return window;
  return nullptr;
}

// Starts the stand-in peer with its window announced to the transport's own window, and waits
// until the transport has taken it as a peer (when wait is set).
inline PeerProcess StartPeer(const std::wstring& arguments, bool wait = true) {
  NotificationSystemManagerWin* transport =
      NotificationSystemManagerWin::GetInstance(kSingletonGetOrCreate);
  transport->StartNotificationSystem(true);
  PeerProcess peer(L"zel_notification_peer.exe",
                   L"--target=" + HexWindow(transport->GetOwnWindow()) + L" " + arguments);
  if (wait && peer.started()) WaitFor([&] { return PeerOfProcess(peer.pid()) != nullptr; });
  return peer;
}

// WM_COPYDATA of exactly cbData bytes of data to the window, from sender; the answer, or -1.
inline long long SendCopyData(HWND to, HWND sender, const void* data, DWORD cbData) {
  COPYDATASTRUCT record{};
  record.dwData = 1;
  record.cbData = cbData;
  record.lpData = const_cast<void*>(data);
  DWORD_PTR answer = 0;
  if (!SendMessageTimeoutW(to, WM_COPYDATA, reinterpret_cast<WPARAM>(sender),
                           reinterpret_cast<LPARAM>(&record), SMTO_NORMAL, 5000, &answer)) {
    return -1;
  }
  return static_cast<long long>(answer);
}

inline std::string Notification(const std::string& name, const std::string& payload) {
  std::string bytes = name;
  bytes.push_back('\0');
  return bytes + payload;
}

inline std::wstring ToHex(const std::string& bytes) {
  std::wstring hex;
  wchar_t pair[3];
  for (unsigned char c : bytes) {
    std::swprintf(pair, 3, L"%02x", c);
    hex += pair;
  }
  return hex;
}

// The transport and the registry are released after each test, in finalization's order.
class NotificationTest : public ::testing::Test {
 protected:
  void TearDown() override {
    NotificationSystemManagerWin::GetInstance(kSingletonRelease);
    NotificationSystemManager::GetInstance(kSingletonRelease);
  }
};

}  // namespace zel::test
