// The house helpers every component uses: the log call, the Windows error report, the resource
// owners, the guard, the listener list and the seam scope.
#include <gtest/gtest.h>
#include <windows.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/Guard.h"
#include "foundation/Log.h"
#include "foundation/Logger.h"
#include "foundation/ScopedHandle.h"
#include "foundation/SeamSlot.h"
#include "foundation/SystemHelpers.h"
#include "foundation/WeakListenerList.h"
#include "foundation/WindowsError.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ScopedSeam.h"

namespace zel {
namespace {

using test::LogCapture;
using test::ScopedSeam;

// The count makes evaluation visible: a log call that skips its arguments leaves it unmoved.
int g_evaluations = 0;
const char* Counted() {
  ++g_evaluations;
  return "x";
}

TEST(ZelLog, DisabledLevelOrNoLoggerEvaluatesNoArgument) {
  // The release leaves no logger, so the log call below must return without touching its
  // arguments. The get-only lookup after it would find an instance if the call had made one.
  Logger::GetInstance(kSingletonRelease);
  g_evaluations = 0;
  ZEL_LOG(kLogError, "%s", Counted());
  EXPECT_EQ(g_evaluations, 0) << "no logger: none is made and nothing is formatted";
  EXPECT_EQ(Logger::GetInstance(kSingletonGetOnly), nullptr);
  {
    LogCapture log;
    // With the threshold at warn, the debug call must leave the count at 0 and the warn call must
    // raise it to exactly 1, so the argument is not evaluated twice either.
    Logger::GetInstance()->SetLevel(kLogWarn);
    ZEL_LOG(kLogDebug, "ZelLog: %s", Counted());
    EXPECT_EQ(g_evaluations, 0);
    ZEL_LOG(kLogWarn, "ZelLog: %s", Counted());
    EXPECT_EQ(g_evaluations, 1);
    EXPECT_EQ(log.Matching("WARN | ").size(), 1u);
    EXPECT_TRUE(log.Has("ZelLog: x"));
  }
}

TEST(LogWindowsError, OneLineWithWhereApiCodeAndSystemTextAndTheLastErrorKept) {
  LogCapture log;
  SetLastError(ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(LogLastWindowsError("Probe::Open", "CreateFileW"), static_cast<u32>(ERROR_FILE_NOT_FOUND));
  // Writing a log line can change the thread's last error, so a caller that still branches on it
  // after reporting depends on this value staying 2.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  // Here the code and level come from the caller, not from the thread. ERROR_ACCESS_DENIED is 5,
  // the number whose system text is looked up below.
  LogWindowsError("Probe::Read", "ReadFile", ERROR_ACCESS_DENIED, kLogWarn);
  std::vector<std::string> lines = log.Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("ERROR | "), std::string::npos);
  EXPECT_NE(lines[0].find("| Probe::Open: CreateFileW failed Error code: 2 (0x2) - "),
            std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("WARN | "), std::string::npos);
  EXPECT_NE(lines[1].find("Probe::Read: ReadFile failed " + GetWindowsErrorText(5)),
            std::string::npos) << lines[1];
}

TEST(ScopedResource, FailedCloseIsLoggedAndKeepsTheCallersLastError) {
  LogCapture log;
  // A handle value no object stands for: CloseHandle refuses it.
  ScopedKernelHandle bogus(reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(0x7FFFFFF0)));
  // CloseHandle fails with 6, invalid handle, and would leave that as the last error. Reading 1234
  // after Reset shows the value was put back.
  SetLastError(1234);
  bogus.Reset();
  EXPECT_EQ(GetLastError(), 1234u);
  EXPECT_FALSE(bogus);
  EXPECT_TRUE(log.Has("ScopedResource::Close: CloseHandle failed Error code: 6 (0x6)")) << log.Text();
}

TEST(ScopedResource, CloseReportsTheCloseAndEmptiesTheOwner) {
  ScopedKernelHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  ASSERT_TRUE(event);
  // The move must empty the source, or two owners would close one handle.
  ScopedKernelHandle moved(std::move(event));
  EXPECT_FALSE(event);
  EXPECT_TRUE(moved.Close());
  EXPECT_FALSE(moved);
  EXPECT_FALSE(moved.Close()) << "nothing left to close";
  ScopedFileHandle none;
  EXPECT_EQ(none.Get(), INVALID_HANDLE_VALUE);
}

TEST(RunGuarded, CatchesEveryKindAndLogsWhere) {
  LogCapture log;
  EXPECT_TRUE(RunGuarded("Probe::Fine", [] {}));
  EXPECT_FALSE(RunGuarded("Probe::Std", [] { throw std::runtime_error("broken"); }));
  EXPECT_FALSE(RunGuarded("Probe::Other", [] { throw 42; }));
  EXPECT_TRUE(log.Has("ERROR | ")) << log.Text();
  EXPECT_TRUE(log.Has("Probe::Std: exception caught: broken"));
  EXPECT_TRUE(log.Has("Probe::Other: unknown exception caught"));
  EXPECT_FALSE(log.Has("Probe::Fine"));

  EXPECT_EQ(RunGuardedOr("Probe::Value", 7, [] { return 3; }), 3);
  // The body only throws, so without the written return type the lambda would deduce void and not
  // fit the int fallback.
  EXPECT_EQ(RunGuardedOr("Probe::Value", 7, []() -> int { throw std::bad_alloc(); }), 7);
  std::vector<std::string> seen;
  // The second argument is null when the exception carries no text, as with throw 1. Building a
  // string from null is undefined, so the reporter writes ? instead.
  auto report = [&](const char* where, const char* what) noexcept {
    seen.push_back(std::string(where) + "/" + (what ? what : "?"));
  };
  EXPECT_EQ(RunGuardedOrReporting("Probe::Own", -1, report, []() -> int { throw 1; }), -1);
  EXPECT_EQ(seen, (std::vector<std::string>{"Probe::Own/?"}));
}

// Writes its name into a vector it does not own. The listeners in the test share one vector, so
// its contents give the order of calls across them.
struct Listener {
  std::vector<std::string>* calls;
  std::string name;
  void Called() { calls->push_back(name); }
};

TEST(WeakListenerList, OrderExpiryAndChangesWhileWalking) {
  std::vector<std::string> calls;
  WeakListenerList<Listener> list;
  auto a = std::make_shared<Listener>(Listener{&calls, "a"});
  auto b = std::make_shared<Listener>(Listener{&calls, "b"});
  auto c = std::make_shared<Listener>(Listener{&calls, "c"});
  list.Add(a);
  list.Add(b);
  list.Add(c);
  list.Add(std::weak_ptr<Listener>());  // expired: not added
  b.reset();                            // dropped at the next walk
  (void)list.ForEach([](Listener& l) { l.Called(); });
  EXPECT_EQ(calls, (std::vector<std::string>{"a", "c"}));

  // A listener removes another during the walk: the walk goes on over its snapshot, the next
  // walk no longer sees the removed one; the same thread never deadlocks on the list.
  calls.clear();
  auto d = std::make_shared<Listener>(Listener{&calls, "d"});
  list.Add(d);
  (void)list.ForEach([&](Listener& l) {
    l.Called();
    // The walk reaches a first, so c is removed before its turn. It is still called in this walk,
    // giving a, c, d, and is absent from the next, giving a, d.
    if (l.name == "a") list.Remove(c);
  });
  EXPECT_EQ(calls, (std::vector<std::string>{"a", "c", "d"}));
  calls.clear();
  WeakListenerList<Listener>::Held held = list.ForEach([](Listener& l) { l.Called(); });
  EXPECT_EQ(calls, (std::vector<std::string>{"a", "d"}));
  ASSERT_EQ(held.size(), 2u) << "the walk hands back what it held";
  EXPECT_EQ(held[0], a);
}

// A seam of the house form: the setter returns what was installed before.
int SetProbeForTesting(int value) { return SeamSlotOf<int>().Exchange(value); }

// The slot goes 1, 2, 3 and then back to 2 and 1. Scopes must end in reverse order of their start,
// or an older value would overwrite a newer one.
TEST(ScopedSeam, InstallsAndPutsThePreviousBackInNestingOrder) {
  SetProbeForTesting(1);
  {
    ScopedSeam<int> outer(&SetProbeForTesting, 2);
    EXPECT_EQ(outer.Previous(), 1);
    {
      ScopedSeam<int> inner(&SetProbeForTesting, 3);
      EXPECT_EQ(SeamSlotOf<int>().Get(), 3);
    }
    EXPECT_EQ(SeamSlotOf<int>().Get(), 2);
  }
  EXPECT_EQ(SeamSlotOf<int>().Get(), 1);
}

struct ProbeApi {
  int (*first)();
  int (*second)();
};
int RealFirst() { return 1; }
int RealSecond() { return 2; }
int FakeSecond() { return 20; }

TEST(SeamSlot, NullEntriesOfAnInstalledTableAreTheRealCalls) {
  const ProbeApi real{&RealFirst, &RealSecond};
  // A lambda, so the table is built afresh at each use and an Exchange made later is seen.
  auto current = [&] { return InstalledOrReal(real, &ProbeApi::first, &ProbeApi::second); };
  EXPECT_EQ(current().first(), 1);
  EXPECT_EQ(current().second(), 2);
  // The merge goes entry by entry: the null first still gives 1 from RealFirst, while second gives
  // 20.
  ProbeApi previous = SeamSlotOf<ProbeApi>().Exchange({nullptr, &FakeSecond});
  EXPECT_EQ(current().first(), 1);
  EXPECT_EQ(current().second(), 20);
  SeamSlotOf<ProbeApi>().Exchange(previous);
  EXPECT_EQ(current().second(), 2);
}

}  // namespace
}  // namespace zel
