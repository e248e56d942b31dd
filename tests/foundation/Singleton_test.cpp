#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iterator>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "foundation/ScopedHandle.h"
#include "foundation/Singleton.h"
#include "foundation/SingletonManager.h"
#include "foundation/SingletonNames.h"
#include "tests/support/ScopedSeam.h"

namespace zel {
namespace {

using namespace std::chrono_literals;

// What happened to the probes, in order.
std::mutex g_journalMutex;
std::vector<std::string> g_journal;
std::atomic<int> g_constructed{0};

void Note(const std::string& line) {
  std::lock_guard<std::mutex> lock(g_journalMutex);
  g_journal.push_back(line);
}

std::vector<std::string> Journal() {
  std::lock_guard<std::mutex> lock(g_journalMutex);
  return g_journal;
}

// Every test ends with a fresh process state: the registry is gone and the journal empty.
class SingletonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SingletonManager::GetManager(2);
    std::lock_guard<std::mutex> lock(g_journalMutex);
    g_journal.clear();
    g_constructed = 0;
  }
  void TearDown() override { SingletonManager::GetManager(2); }
};

class Probe : public Singleton {
 public:
  Probe() { ++g_constructed; }
  ~Probe() override { Note("destroy " + GetName()); }
  void OnRelease() override { Note("release " + GetName()); }
};

Probe* GetProbe(int mode, const char* name, u32 number = 10) {
  return GetSingletonInstance<Probe>(mode, name, number);
}

TEST_F(SingletonTest, GetOrCreateTwiceGivesOneObjectWithTheFirstNumber) {
  Probe* first = GetProbe(kSingletonGetOrCreate, "Probe", 42);
  ASSERT_NE(first, nullptr);
  Probe* second = GetProbe(kSingletonGetOrCreate, "Probe", 7);
  EXPECT_EQ(first, second);
  EXPECT_EQ(first->GetNumber(), 42u);
  EXPECT_EQ(first->GetName(), "Probe");
  EXPECT_EQ(g_constructed.load(), 1);
  EXPECT_EQ(GetProbe(kSingletonGetOnly, "Probe"), first);
}

TEST_F(SingletonTest, GetOnlyAndReleaseBeforeAnyCreationCreateNothing) {
  EXPECT_EQ(GetProbe(kSingletonGetOnly, "Probe"), nullptr);
  EXPECT_EQ(GetProbe(kSingletonRelease, "Probe"), nullptr);
  EXPECT_EQ(SingletonManager::GetManager(1), nullptr);
  EXPECT_EQ(g_constructed.load(), 0);

  // With a registry, a name never registered still gives nothing.
  GetProbe(kSingletonGetOrCreate, "Other");
  EXPECT_EQ(GetProbe(kSingletonGetOnly, "Probe"), nullptr);
  EXPECT_EQ(g_constructed.load(), 1);
}

TEST_F(SingletonTest, ReleaseThenGetOrCreateConstructsAgain) {
  GetProbe(kSingletonGetOrCreate, "Probe");
  EXPECT_EQ(GetProbe(kSingletonRelease, "Probe"), nullptr);
  EXPECT_EQ((Journal()), (std::vector<std::string>{"release Probe", "destroy Probe"}));
  EXPECT_EQ(GetProbe(kSingletonGetOnly, "Probe"), nullptr);
  Probe* again = GetProbe(kSingletonGetOrCreate, "Probe", 3);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->GetNumber(), 3u);
  EXPECT_EQ(g_constructed.load(), 2);
}

TEST_F(SingletonTest, NullNameRegistersUnderTheEmptyName) {
  Probe* unnamed = GetProbe(kSingletonGetOrCreate, nullptr);
  ASSERT_NE(unnamed, nullptr);
  EXPECT_EQ(GetProbe(kSingletonGetOnly, ""), unnamed);
  EXPECT_EQ(unnamed->GetName(), "");
}

TEST_F(SingletonTest, NullCreatorGivesNull) {
  EXPECT_EQ(SingletonManager::GetSingleton(nullptr, kSingletonGetOrCreate, "Probe", 1), nullptr);
}

TEST_F(SingletonTest, ReleaseAllFollowsNumbersThenNames) {
  struct Row {
    const char* name;
    u32 number;
  };
  const std::vector<Row> table = {
      {"SessionManager", 2000},        {"ZelSDKCoreMessageHandler", 100},
      {"ZELTrackModule", 95},          {"TaskManager", 90},
      {"TestingManager", 90},          {"EventManager", 80},
      {"UserConsentSDKCore", 35},      {"ConfigurationManager", 30},
      {"NotificationSystemManagerWin", 21}, {"NotificationSystemManager", 20},
      {"FilterManager", 16},           {"FacetFilterManager", 15},
      {"TimerManager", 12},            {"ProcessManager", 9},
      {"StdThreadManager", 7},         {"ZelIPCWrapperManager", 7},
      {"OperatorManager", 5},          {"Logger", 1},
  };
  std::vector<Row> shuffled = table;
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(12345));
  for (const Row& row : shuffled) GetProbe(kSingletonGetOrCreate, row.name, row.number);

  SingletonManager::GetManager(2);
  std::vector<std::string> expected;
  for (const Row& row : table) {
    expected.push_back(std::string("release ") + row.name);
    expected.push_back(std::string("destroy ") + row.name);
  }
  EXPECT_EQ(Journal(), expected);
  EXPECT_EQ(SingletonManager::GetManager(1), nullptr);

  // The library's own list of names and numbers is this table, in this order.
  ASSERT_EQ(std::size(kSingletonReleaseOrder), table.size());
  for (size_t i = 0; i < table.size(); ++i) {
    EXPECT_STREQ(kSingletonReleaseOrder[i].name, table[i].name) << i;
    EXPECT_EQ(kSingletonReleaseOrder[i].number, table[i].number) << table[i].name;
  }
}

// Releasing itself re-creates a singleton that went earlier in the same pass.
class Reviver : public Singleton {
 public:
  void OnRelease() override {
    Note("release Reviver");
    Probe* revived = GetProbe(kSingletonGetOrCreate, "Earlier", 50);
    Note(revived ? "revived Earlier" : "no Earlier");
  }
};

TEST_F(SingletonTest, OnReleaseMayRecreateAnEarlierReleasedSingleton) {
  GetProbe(kSingletonGetOrCreate, "Earlier", 50);
  GetSingletonInstance<Reviver>(kSingletonGetOrCreate, "Reviver", 10);
  SingletonManager* manager = SingletonManager::GetManager(1);
  ASSERT_NE(manager, nullptr);
  manager->ReleaseAll();
  EXPECT_EQ(Journal(), (std::vector<std::string>{"release Earlier", "destroy Earlier",
                                                 "release Reviver", "revived Earlier"}));
  // Not part of that pass: it lives on until the next release.
  Probe* revived = GetProbe(kSingletonGetOnly, "Earlier");
  ASSERT_NE(revived, nullptr);
  EXPECT_EQ(revived->GetNumber(), 50u);
  EXPECT_EQ(GetSingletonInstance<Reviver>(kSingletonGetOnly, "Reviver", 10), nullptr);
  EXPECT_EQ(g_constructed.load(), 2);
}

class SlowProbe : public Singleton {
 public:
  // Goes on once the other caller is on its way in, and a little after: nothing shows when
  // that call waits on the entry.
  SlowProbe() {
    ++g_constructed;
    started = true;
    while (!secondCalling) std::this_thread::yield();
    std::this_thread::sleep_for(30ms);
  }
  static std::atomic<bool> started;
  static std::atomic<bool> secondCalling;
};
std::atomic<bool> SlowProbe::started{false};
std::atomic<bool> SlowProbe::secondCalling{false};

TEST_F(SingletonTest, TwoThreadsCreatingOneNameConstructItOnce) {
  SlowProbe::started = false;
  SlowProbe::secondCalling = false;
  SlowProbe* fromThread = nullptr;
  std::thread creator([&] {
    fromThread = GetSingletonInstance<SlowProbe>(kSingletonGetOrCreate, "Slow", 5);
  });
  while (!SlowProbe::started) std::this_thread::yield();
  // The constructor runs right now on the other thread; this call waits for it.
  SlowProbe::secondCalling = true;
  SlowProbe* here = GetSingletonInstance<SlowProbe>(kSingletonGetOrCreate, "Slow", 6);
  creator.join();
  EXPECT_EQ(here, fromThread);
  ASSERT_NE(here, nullptr);
  EXPECT_EQ(here->GetNumber(), 5u);
  EXPECT_EQ(g_constructed.load(), 1);
}

// A constructor may itself get or create other singletons (no registry lock held).
class Outer : public Singleton {
 public:
  Outer() { inner = GetProbe(kSingletonGetOrCreate, "Inner", 3); }
  Probe* inner;
};

TEST_F(SingletonTest, ConstructorMayCreateOtherSingletons) {
  Outer* outer = GetSingletonInstance<Outer>(kSingletonGetOrCreate, "Outer", 4);
  ASSERT_NE(outer, nullptr);
  EXPECT_EQ(outer->inner, GetProbe(kSingletonGetOnly, "Inner"));
  EXPECT_NE(outer->inner, nullptr);
}

// A forced release must keep an entry that another thread waits on in Create (and the
// object that thread then makes). The hook runs while the releasing thread still holds the
// entry lock, so the creating thread queues on it.
std::thread g_lateCreator;
std::atomic<Probe*> g_lateCreated{nullptr};
std::atomic<bool> g_lateCalling{false};

void StartCreatorOnTheEntryLock() {
  SingletonManager::SetReleaseHookForTesting(nullptr);
  g_lateCreator = std::thread([] {
    g_lateCalling = true;
    g_lateCreated = GetProbe(kSingletonGetOrCreate, "Raced", 8);
  });
  while (!g_lateCalling) std::this_thread::yield();
  // Bounded on purpose: nothing shows the creator waiting on this entry's lock.
  std::this_thread::sleep_for(100ms);
}

TEST_F(SingletonTest, ForcedReleaseKeepsAnEntryAnotherThreadWaitsOn) {
  Probe* first = GetProbe(kSingletonGetOrCreate, "Raced", 8);
  ASSERT_NE(first, nullptr);
  test::ScopedSeam<SingletonManager::ReleaseHook> hook(&SingletonManager::SetReleaseHookForTesting,
                                                       &StartCreatorOnTheEntryLock);
  SingletonManager::GetManager(1)->Release(first, true);
  g_lateCreator.join();
  Probe* late = g_lateCreated.load();
  ASSERT_NE(late, nullptr);
  // The waiter's object lives in the registry, not in a freed entry.
  EXPECT_EQ(GetProbe(kSingletonGetOnly, "Raced"), late);
  EXPECT_EQ(late->GetName(), "Raced");
  EXPECT_EQ(g_constructed.load(), 2);
  EXPECT_EQ((Journal()), (std::vector<std::string>{"release Raced", "destroy Raced"}));
}

TEST_F(SingletonTest, ReleaseDuringAConcurrentCreateStress) {
  // Many threads create and release one name at once: no crash, and at the end the name
  // is either live and found or gone.
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) {
        if ((i + t) % 2) {
          GetProbe(kSingletonGetOrCreate, "Busy", 1);
        } else {
          GetProbe(kSingletonRelease, "Busy");
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  Probe* last = GetProbe(kSingletonGetOrCreate, "Busy", 1);
  EXPECT_EQ(GetProbe(kSingletonGetOnly, "Busy"), last);
}

TEST_F(SingletonTest, AtExitClosesTheGlobalMutexOnce) {
  GetProbe(kSingletonGetOrCreate, "Probe");
  SingletonManager::AtExit();
  EXPECT_EQ(SingletonManager::GetManager(1), nullptr);
  EXPECT_EQ((Journal()), (std::vector<std::string>{"release Probe", "destroy Probe"}));
  // Likely to reuse the closed handle value: a second close (the real exit hook still
  // comes) would close this event instead.
  ScopedKernelHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  ASSERT_TRUE(event.IsValid());
  SingletonManager::AtExit();
  DWORD flags = 0;
  EXPECT_TRUE(GetHandleInformation(event.Get(), &flags));
  // The registry still works afterwards, only unguarded.
  EXPECT_NE(GetProbe(kSingletonGetOrCreate, "Probe"), nullptr);
}

}  // namespace
}  // namespace zel
