// The internal messages through the loaded DLL: what they change at once, and how the wait for
// the client service ends.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "tests/dll/CoreLibrary.h"
#include "tests/dll/EventFiles.h"
#include "tests/dll/ProfileFiles.h"

namespace zel::test {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr const char* kWaitLine = "WaitForTaskToFinish: Waiting for task 'InternalMessage'";

class InternalMessages : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(profile.active());
    ASSERT_TRUE(core.ok());
  }
  int Code(const char* name, const json& input) { return CoreLibrary::Code(core.Send(name, input)); }

  ProfileScope profile;
  CoreLibrary core;
};

TEST_F(InternalMessages, UpdateLogLevelIsAppliedBeforeItsTaskIsWaitedFor) {
  // Logging is off (no level configured): the first wait leaves no line.
  EXPECT_EQ(7, Code("InternalMessage", {{"_msg", "Other"}, {"_logLevel", 5}, {"_timeout", 100}}));
  EXPECT_FALSE(LogHas(profile, kWaitLine));
  // The same message's own wait is already logged at the new level.
  EXPECT_EQ(7, Code("InternalMessage", {{"_msg", "UpdateLogLevel"}, {"_logLevel", 5}, {"_timeout", 100}}));
  EXPECT_TRUE(LogHas(profile, kWaitLine));
}

TEST_F(InternalMessages, AShortTimeoutWithoutClientServiceGives7) {
  const auto start = Clock::now();
  EXPECT_EQ(7, Code("InternalMessage", {{"_msg", "Ping"}, {"_timeout", 300}}));
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  // The time-out is what ended it, not anything sooner or much later.
  EXPECT_GE(waited.count(), 250);
  EXPECT_LT(waited.count(), 5000);
  // The task itself was written for the client service to take on.
  ASSERT_TRUE(WaitFor([&] { return !EventFilesOf(profile, "InternalMessage").empty(); }));
  EXPECT_EQ("Ping", EventFilesOf(profile, "InternalMessage")[0].event.value("_msg", ""));
}

// Stands in for a client service that takes events from their files: once the task's event
// file is there, answers "WaitDone" with the reply file beside the data folder's test files.
class FileClientService {
 public:
  explicit FileClientService(const ProfileScope& profile)
      : thread_([this, &profile] {
          while (!stop_) {
            for (const EventFile& file : EventFilesOf(profile, "InternalMessage")) {
              std::filesystem::path reply = profile.DataFolder() + L"\\TEST_JSON";
              std::filesystem::create_directories(reply);
              reply /= file.path.stem();  // x.json.user -> x.json
              reply += L".rep";
              std::ofstream(reply) << json({{"_callback", "WaitDone"}}).dump();
              answered_ = true;
              return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
          }
        }) {}
  ~FileClientService() {
    stop_ = true;
    thread_.join();
  }
  bool answered() const { return answered_; }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<bool> answered_{false};
  std::thread thread_;
};

TEST_F(InternalMessages, TheClientServicesWaitDoneEndsTheWaitWith0) {
  FileClientService service(profile);
  const auto start = Clock::now();
  EXPECT_EQ(0, Code("InternalMessage", {{"_msg", "Ping"}, {"_timeout", 20000}}));
  EXPECT_TRUE(service.answered());
  // Ended by the answer, long before the time-out.
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
}

TEST_F(InternalMessages, SessionDataMessagesByName) {
  struct Case {
    json input;
    int expected;
  } cases[] = {
      {{{"msg", "ActiveIdle"}}, 0},
      {{{"msg", "UserConsent_ClearCache"}}, 0},
      {{{"msg", "userconsent_clearcache"}}, 3},
      {{{"msg", "Other"}}, 3},
      {json::object(), 3},
      {json(), 3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, Code("InternalMessageSessionData", c.input)) << c.input.dump();
  }
}

TEST_F(InternalMessages, UserConsentClearCacheMakesTheNextQuestionReadTheFiles) {
  WriteConsent(profile, json::array({Entry("a", true)}));
  ASSERT_EQ(0, Code("IsOptedIn", json()));
  WriteConsent(profile, json::array({Entry("a", false)}));
  // Still the cached answer: the files are looked at again only after a while.
  ASSERT_EQ(0, Code("IsOptedIn", json()));
  EXPECT_EQ(0, Code("InternalMessageSessionData", {{"msg", "UserConsent_ClearCache"}}));
  EXPECT_EQ(4, Code("IsOptedIn", json()));
}

}  // namespace
}  // namespace zel::test
