#include "platform/WindowsImpersonatorAgentGuard.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <stdexcept>

namespace zel {
namespace {

// A committed page nobody may touch: writing it faults every time (address 0 may be mapped
// under Wine).
int* NoAccessPage() {
  static int* page = static_cast<int*>(VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_NOACCESS));
  return page;
}

__attribute__((noinline)) void TouchNull() {
  int* volatile target = NoAccessPage();
  *target = 1;
}

// Changes every callee-saved register, then faults: the frame that would restore them is
// abandoned, so the guard itself must give the caller its registers back.
__attribute__((noinline)) void ClobberRegistersThenFault() {
  asm volatile(
      "mov $0x1111, %%rbx\n\t"
      "mov $0x2222, %%rsi\n\t"
      "mov $0x3333, %%rdi\n\t"
      "mov $0x4444, %%r12\n\t"
      "mov $0x5555, %%r13\n\t"
      "mov $0x6666, %%r14\n\t"
      "mov $0x7777, %%r15\n\t"
      "xorps %%xmm6, %%xmm6\n\t"
      "xorps %%xmm7, %%xmm7\n\t"
      "xorps %%xmm15, %%xmm15\n\t"
      :
      :
      : "rbx", "rsi", "rdi", "r12", "r13", "r14", "r15", "xmm6", "xmm7", "xmm15", "memory");
  TouchNull();
}

TEST(RunFaultGuarded, AccessViolationEndsTheCallWithItsCode) {
  bool after = false;
  auto call = [&] {
    TouchNull();
    after = true;
  };
  EXPECT_EQ(RunFaultGuarded(call), static_cast<u32>(EXCEPTION_ACCESS_VIOLATION));
  EXPECT_FALSE(after);
  // And again: the guard leaves nothing behind.
  EXPECT_EQ(RunFaultGuarded(call), static_cast<u32>(EXCEPTION_ACCESS_VIOLATION));
}

TEST(RunFaultGuarded, RaisedRpcErrorIsTheCallsFailure) {
  auto call = [] { RaiseException(RPC_S_SERVER_UNAVAILABLE, 0, 0, nullptr); };
  EXPECT_EQ(RunFaultGuarded(call), static_cast<u32>(RPC_S_SERVER_UNAVAILABLE));
}

TEST(RunFaultGuarded, QuietCallReturnsZeroAndItsWork) {
  int value = 0;
  auto call = [&] { value = 42; };
  EXPECT_EQ(RunFaultGuarded(call), 0u);
  EXPECT_EQ(value, 42);
}

TEST(RunFaultGuarded, ExceptionsTheCalleeHandlesItselfPassOn) {
  int caught = 0;
  auto call = [&] {
    try {
      throw std::runtime_error("inside");
    } catch (const std::exception&) {
      ++caught;
    }
    OutputDebugStringA("guarded call writes debug output\n");
    ++caught;
  };
  EXPECT_EQ(RunFaultGuarded(call), 0u);
  EXPECT_EQ(caught, 2);
}

TEST(RunFaultGuarded, FaultsTheCalleeHandlesItselfNeverReachTheGuard) {
  // System code that catches its own faults (the WTS and RPC calls do so too) must see them
  // first: a guard that took them would abandon the callee half-way.
  void* page = NoAccessPage();
  struct Case {
    const char* name;
    BOOL (*probe)(void* page);
  } cases[] = {
      {"IsBadReadPtr", [](void* p) { return IsBadReadPtr(p, 4); }},
      {"IsBadWritePtr", [](void* p) { return IsBadWritePtr(p, 4); }},
  };
  for (const Case& c : cases) {
    BOOL bad = FALSE;
    bool returned = false;
    auto call = [&] {
      bad = c.probe(page);
      returned = true;
    };
    EXPECT_EQ(RunFaultGuarded(call), 0u) << c.name;
    EXPECT_TRUE(returned) << c.name;
    EXPECT_TRUE(bad) << c.name << " answers for an inaccessible page";
  }
}

TEST(RunFaultGuarded, FaultEscapingSystemCodeIsCaught) {
  // The fault happens inside a system function that does not handle it.
  using MoveMemory = void(WINAPI*)(void*, const void*, SIZE_T);
  auto move = reinterpret_cast<MoveMemory>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlMoveMemory")));
  ASSERT_NE(move, nullptr);
  char source[16] = "guarded";
  bool after = false;
  auto call = [&] {
    move(NoAccessPage(), source, sizeof(source));
    after = true;
  };
  EXPECT_EQ(RunFaultGuarded(call), static_cast<u32>(EXCEPTION_ACCESS_VIOLATION));
  EXPECT_FALSE(after);
}

TEST(RunFaultGuarded, CallerRegistersSurviveAnAbandonedFrame) {
  // Values the compiler keeps in callee-saved registers across the guarded call.
  volatile u64 seed = 3;
  u64 a = seed * 11, b = seed * 13, c = seed * 17, d = seed * 19, e = seed * 23, f = seed * 29, g = seed * 31;
  double x = static_cast<double>(seed) * 1.5, y = static_cast<double>(seed) * 2.5;
  auto call = [] { ClobberRegistersThenFault(); };
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(RunFaultGuarded(call), static_cast<u32>(EXCEPTION_ACCESS_VIOLATION));
    a += 1, b += 1, c += 1, d += 1, e += 1, f += 1, g += 1, x += 1.0, y += 1.0;
  }
  EXPECT_EQ(a, 36u);
  EXPECT_EQ(b, 42u);
  EXPECT_EQ(c, 54u);
  EXPECT_EQ(d, 60u);
  EXPECT_EQ(e, 72u);
  EXPECT_EQ(f, 90u);
  EXPECT_EQ(g, 96u);
  EXPECT_DOUBLE_EQ(x, 7.5);
  EXPECT_DOUBLE_EQ(y, 10.5);
}

TEST(RunFaultGuarded, LanguageExceptionPassesThroughAndTheOuterGuardStillReports) {
  u32 outer = 0;
  bool caught = false;
  auto call = [&] {
    try {
      auto throwing = [] { throw std::runtime_error("through the guard"); };
      RunFaultGuarded(throwing);
    } catch (const std::runtime_error&) {
      caught = true;
    }
    TouchNull();
  };
  outer = RunFaultGuarded(call);
  EXPECT_TRUE(caught);
  EXPECT_EQ(outer, static_cast<u32>(EXCEPTION_ACCESS_VIOLATION));
}

TEST(RunFaultGuarded, NestedGuardsEachCatchTheirOwn) {
  u32 inner = 0;
  bool afterInner = false;
  auto call = [&] {
    auto faulting = [] { TouchNull(); };
    inner = RunFaultGuarded(faulting);
    afterInner = true;
    TouchNull();
  };
  EXPECT_EQ(RunFaultGuarded(call), static_cast<u32>(EXCEPTION_ACCESS_VIOLATION));
  EXPECT_EQ(inner, static_cast<u32>(EXCEPTION_ACCESS_VIOLATION));
  EXPECT_TRUE(afterInner);
}

}  // namespace
}  // namespace zel
