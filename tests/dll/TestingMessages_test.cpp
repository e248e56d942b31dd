// The testing messages through the loaded DLL: flags that travel with the events, and test
// callbacks that the library calls only when they are code of a loaded module.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <memory>
#include <string>

#include "tests/dll/CoreLibrary.h"
#include "tests/dll/EventFiles.h"
#include "tests/dll/ProfileFiles.h"

namespace zel::test {
namespace {

using nlohmann::json;

// The tests set flags and callbacks by message and then look at their effect: flags in the written
// events, calls counted by functions of this test program, and consent answers that change when
// the cache is cleared. The callbacks are plain functions without access to the fixture, so their
// counts are kept in globals that SetUp resets. They are atomic so that calls from another thread
// are counted correctly.
std::atomic<int> g_calls{0};
std::atomic<int> g_otherCalls{0};
// Only its address is used: it lies inside a loaded module but in its data, not in its code.
int g_hostData = 7;

// Counts the call, then returns 0 through the comma operator. Each of the two functions has its
// own counter, so a test can tell which one was called.
int CountCall(const char*, void*, const char*) { return ++g_calls, 0; }
int CountOtherCall(const char*, void*, const char*) { return ++g_otherCalls, 0; }

class TestingMessages : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(core.ok());
    // These globals outlive the fixture, so counts of an earlier test would otherwise carry over.
    g_calls = 0;
    g_otherCalls = 0;
  }
  int Code(const char* name, const json& input) { return CoreLibrary::Code(core.Send(name, input)); }
  // A covered task: with callbacks enabled it waits (briefly, no client service runs) and then
  // calls the test callback once.
  void TrackEvent(const char* name) {
    // The event brings its own product data, since its session was not opened through this library
    // object.
    json event = TestProduct();
    event["session_id"] = "a-session-of-another-process";
    event["event_name"] = name;
    event["_timeout"] = 100;
    // The reply is not checked here; the tests judge by the event files and the counters.
    core.Send("TrackEvent", event);
  }

  ProfileScope profile;
  CoreLibrary core;
};

TEST_F(TestingMessages, FlagsAreStoredWhenTheyDifferFromTheirDefaults) {
  // Inputs without a flag give 3. The last two rows switch the block on and off again, so the
  // table ends with both flags at their defaults, as the first tracked event needs.
  struct Case {
    json input;
    int expected;
  } cases[] = {
      {json(), 3},
      {json::object(), 3},
      {{{"Testing_EnableUpload", true}}, 0},
      {{{"Testing_BlockOptin", true}}, 0},
      {{{"Testing_BlockOptin", false}}, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(c.expected, Code("SetTestingFlags", c.input)) << c.input.dump();
  TrackEvent("defaults");
  ASSERT_EQ(0, Code("SetTestingFlags", {{"Testing_EnableUpload", false}}));
  // The two events differ only in name and in the flags set when they were sent, so the name tells
  // which flags to expect.
  TrackEvent("no upload");
  ASSERT_EQ(0, Code("FlushEvent", json::object()));
  for (const EventFile& file : EventFilesOf(profile, "TrackEvent")) {
    const std::string name = file.event.value("event_name", "");
    SCOPED_TRACE(name);
    if (name == "defaults") {
      EXPECT_FALSE(file.event.contains("_testingFlags"));
    } else {
      // The whole object is compared, so the opt-in block, which is back at its default, must not
      // appear beside the changed flag.
      EXPECT_EQ(json({{"Testing_EnableUpload", false}}), file.event["_testingFlags"]);
    }
  }
  // Without this count the loop above would also pass with no event files at all.
  EXPECT_EQ(2u, EventFilesOf(profile, "TrackEvent").size());
}

TEST_F(TestingMessages, ACallbackOfTheHostIsCalledForACoveredTask) {
  ASSERT_EQ(0, Code("SetTestingFlags", {{"Testing_EnableCallback", true}}));
  // The address travels as hexadecimal text. It is accepted because the function is code of this
  // test program, a loaded module.
  ASSERT_EQ(0, Code("SetTestingCallback", {{"_rawCallback", HexAddress(reinterpret_cast<void*>(&CountCall))},
                                           {"_callbackOrg", "tests"}}));
  TrackEvent("called");
  // The counter is read without waiting, so the call has to be finished when the TrackEvent
  // message returns.
  EXPECT_EQ(1, g_calls.load());
}

TEST_F(TestingMessages, ACallbackAddressOutsideTheCodeOfLoadedModulesIsRefused) {
  ASSERT_EQ(0, Code("SetTestingFlags", {{"Testing_EnableCallback", true}}));
  // A valid callback is set first, so that the test can show that a refusal does not clear it.
  ASSERT_EQ(0, Code("SetTestingCallback", {{"_rawCallback", HexAddress(reinterpret_cast<void*>(&CountCall))}}));
  auto heap = std::make_unique<char[]>(64);
  // Executable memory that belongs to no module shows that being executable is not enough for an
  // address to be accepted.
  void* executable = VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_EXECUTE_READWRITE);
  ASSERT_NE(nullptr, executable);
  struct Case {
    const char* what;
    const void* address;
  } cases[] = {
      {"heap", heap.get()},
      {"data of a module", &g_hostData},
      {"executable memory of no module", executable},
      {"an address nobody has", reinterpret_cast<const void*>(0x7fffffff0000ull)},
  };
  // Both field names are tried with each address: four addresses make eight refusals.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(3, Code("SetTestingCallback", {{"_rawCallback", HexAddress(c.address)}}));
    EXPECT_EQ(3, Code("SetTestingCallback", {{"callback", HexAddress(c.address)}}));
  }
  // What was set before is still the callback, and nothing refused is ever called.
  TrackEvent("after the refusals");
  EXPECT_EQ(1, g_calls.load());
  // A valid one still replaces it.
  ASSERT_EQ(0, Code("SetTestingCallback", {{"_rawCallback", HexAddress(reinterpret_cast<void*>(&CountOtherCall))}}));
  TrackEvent("replaced");
  // The first counter stays at 1 while the second goes from 0 to 1, so the new callback replaces
  // the old one and is not added to it.
  EXPECT_EQ(1, g_calls.load());
  EXPECT_EQ(1, g_otherCalls.load());
  // Freed only now, so the address was still mapped executable memory while it was being refused.
  VirtualFree(executable, 0, MEM_RELEASE);
}

TEST_F(TestingMessages, ACallbackMessageWithoutContentAnswers3) {
  // Null and an empty object get the same answer, without callbacks having been enabled first.
  EXPECT_EQ(3, Code("SetTestingCallback", json()));
  EXPECT_EQ(3, Code("SetTestingCallback", json::object()));
}

TEST_F(TestingMessages, ChangingTheOptInBlockClearsTheConsentCache) {
  WriteConsent(profile, json::array({Entry("a", true)}));
  // This query fills the cache with the consent just written; the next one still answers 0
  // although the file has changed.
  ASSERT_EQ(0, Code("IsOptedIn", json()));
  WriteConsent(profile, json::array({Entry("a", false)}));
  ASSERT_EQ(0, Code("IsOptedIn", json()));  // cached
  ASSERT_EQ(0, Code("SetTestingFlags", {{"Testing_BlockOptin", true}}));
  // The flag went from its default to true, which dropped the cached 0.
  EXPECT_EQ(4, Code("IsOptedIn", json()));
  // Set again: no change, so the cache stays.
  WriteConsent(profile, json::array({Entry("a", true)}));
  ASSERT_EQ(0, Code("SetTestingFlags", {{"Testing_BlockOptin", true}}));
  EXPECT_EQ(4, Code("IsOptedIn", json()));
  // Going back to false is a change too, so the cache is dropped once more and the consent written
  // last is read: 4 becomes 0.
  ASSERT_EQ(0, Code("SetTestingFlags", {{"Testing_BlockOptin", false}}));
  EXPECT_EQ(0, Code("IsOptedIn", json()));
}

}  // namespace
}  // namespace zel::test
