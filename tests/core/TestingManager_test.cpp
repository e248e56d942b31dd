// Tests of the testing manager and its hooks.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>

#include "core/TestingCallbackAddress.h"
#include "core/TestingFiles.h"

namespace zel {
namespace {

// These tests drive the testing manager through its static hooks and check what it stores, what it
// writes into a task's params and what it delivers to a host callback. A typical test stores a
// callback and flags, prepares a task, puts a JSON file in the TEST_JSON folder, runs the callback
// hook and reads the recorded deliveries. The manager, its mode bits, the capture target and the
// recording globals outlive a single test, so the fixture resets them around each one. Table tests
// also reset them by hand between rows. The address, file name and filter tests need no manager
// and use plain functions.
int SomeHostFunction(int value) { return value + 1; }
int g_someHostData = 7;
const char kSomeHostText[] = "text";

u64 AddressOf(const void* pointer) { return reinterpret_cast<uintptr_t>(pointer); }

TEST(TestingCallbackAddress, OnlyCodeOfALoadedModuleIsAccepted) {
  auto heap = std::make_unique<int>(1);
  int stack = 0;
  // A module handle is the base address of the loaded image. The "module header" row below
  // therefore uses an address that lies inside a module but is not code.
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  struct Case {
    const char* what;
    u64 address;
    bool accepted;
  };
  // Being inside a loaded module is not enough: the global, the constant text and the header of
  // kernel32 all belong to modules and are still refused. Only the two function addresses pass,
  // one from the exe and one from a system DLL.
  const Case cases[] = {
      {"function of the exe", AddressOf(reinterpret_cast<const void*>(&SomeHostFunction)), true},
      {"function of kernel32",
       AddressOf(reinterpret_cast<const void*>(GetProcAddress(kernel, "GetTickCount"))), true},
      {"global data", AddressOf(&g_someHostData), false},
      {"read-only data", AddressOf(kSomeHostText), false},
      {"module header", AddressOf(kernel), false},
      {"heap", AddressOf(heap.get()), false},
      {"stack", AddressOf(&stack), false},
      {"null", 0, false},
      {"small number", 0x1234, false},
      {"beyond user space", 0xFFFFFFFFFFFF0000ull, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.accepted, IsExecutableModuleAddress(c.address)) << c.what;
  }
}

TEST(TestingFileName, PlainNamesOnly) {
  // Windows reserves device names such as CON and COM1 to COM9, even with an extension, so
  // "nul.json" is refused. "COM10" and "CONSOLE" merely begin like one and pass. The \t in
  // "tab\there" is a real tab character, which makes that row a control character case.
  const std::pair<const char*, bool> cases[] = {
      {"0c3a6c3e-1111-2222-3333-444455556666_i5", true},
      {"S_1.json", true},
      {"", false},
      {"..", false},
      {"..\\evil", false},
      {"a/b", false},
      {"a\\b", false},
      {"C:evil", false},
      {"file.json:stream", false},
      {"tab\there", false},
      {"a*b", false},
      {"CON", false},
      {"nul.json", false},
      {"COM1", false},
      {"lpt9.txt", false},
      {"COM10", true},
      {"CONSOLE", true},
      {"trailingdot.", false},
      {"x..y", false},
  };
  for (const auto& [name, plain] : cases) EXPECT_EQ(plain, IsPlainFileName(name)) << name;
}

}  // namespace
}  // namespace zel
