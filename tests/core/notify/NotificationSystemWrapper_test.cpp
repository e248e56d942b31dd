// Notifications by short name between processes: handlers, replies and what is refused.
#include "core/notify/NotificationSystemWrapper.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "core/notify/NotificationRecord.h"
#include "core/notify/NotificationSystemManager.h"
#include "core/notify/NotificationSystemManagerWin.h"
#include "foundation/JsonValue.h"
#include "foundation/SingletonManager.h"
#include "tests/core/NotificationTestSupport.h"
#include "tests/support/TempDir.h"

namespace zel::test {
namespace {

constexpr char kPrefix[] = "com.Veridane.ZEL.";

// A handler that keeps what it got and answers with a fixed code and output.
class Handler {
 public:
  explicit Handler(int code = 0, JsonValue output = JsonValue()) : code_(code), output_(output) {}
  CallbackHolder Callback() {
    return CallbackHolder::FromStdFunction([this](u64 argument) {
      auto* data = reinterpret_cast<NotificationHandlerData*>(argument);
      std::lock_guard<std::mutex> lock(mutex_);
      inputs_.push_back(data->input);
      threads_.push_back(GetCurrentThreadId());
      data->output = output_;
      return code_;
    });
  }
  int Calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(inputs_.size());
  }
  JsonValue Last() {
    std::lock_guard<std::mutex> lock(mutex_);
    return inputs_.empty() ? JsonValue() : inputs_.back();
  }
  DWORD LastThread() {
    std::lock_guard<std::mutex> lock(mutex_);
    return threads_.empty() ? 0 : threads_.back();
  }

 private:
  int code_;
  JsonValue output_;
  std::mutex mutex_;
  std::vector<JsonValue> inputs_;
  std::vector<DWORD> threads_;
};

JsonValue Parse(const std::string& text) {
  JsonValue value;
  value.Parse(text);
  return value;
}

std::string ReadFile(const std::wstring& path) {
  std::ifstream file(path.c_str(), std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// Runs the peer until it ends; its exit code.
long RunPeer(const std::wstring& arguments) {
  PeerProcess peer = StartPeer(arguments, false);
  return peer.WaitForExit(20000);
}

HWND OwnWindow() {
  return NotificationSystemManagerWin::GetInstance(kSingletonGetOnly)->GetOwnWindow();
}

class NotificationSystemWrapperTest : public NotificationTest {
 protected:
  // Destroyed before the test's TearDown releases the registry.
  void TearDown() override {
    wrapper_.reset();
    NotificationTest::TearDown();
  }
  NotificationSystemWrapper& Wrapper() { return *wrapper_; }

  std::unique_ptr<NotificationSystemWrapper> wrapper_ =
      std::make_unique<NotificationSystemWrapper>();
};

TEST_F(NotificationSystemWrapperTest, NamesAndNesting) {
  EXPECT_EQ("com.Veridane.ZEL.NotifyUserUpdated",
            NotificationSystemWrapper::FullName("NotifyUserUpdated"));
  EXPECT_EQ("NotifyUserUpdated",
            NotificationSystemWrapper::ShortName("com.Veridane.ZEL.NotifyUserUpdated"));
  EXPECT_EQ("Other.NotifyUserUpdated",
            NotificationSystemWrapper::ShortName("Other.NotifyUserUpdated"));
  struct Case {
    const char* text;
    int depth;
    bool deeper;
  };
  const Case cases[] = {
      {"{}", 1, false},
      {"{\"a\": [1]}", 1, true},
      {"{\"a\": [1]}", 2, false},
      {"{\"a\": \"[[[[\"}", 1, false},
      {"{\"a\": \"\\\"[[\"}", 1, false},
      {"[[]][[]]", 2, false},
      {"]]]]{[", 2, false},
      {"{[{", 2, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.deeper,
              NotificationSystemWrapper::IsNestedDeeperThan(c.text, std::strlen(c.text), c.depth))
        << c.text << " " << c.depth;
  }
}

TEST_F(NotificationSystemWrapperTest, ANotificationFromAPeerReachesItsHandler) {
  const std::string name = UniqueName("Ping");
  Handler handler;
  ASSERT_EQ(0, Wrapper().RegisterHandler(name, handler.Callback()));
  EXPECT_EQ(2, Wrapper().RegisterHandler("", handler.Callback()));
  PeerProcess peer =
      StartPeer(L"--send=" + Wide(kPrefix + name) + L" " + Arg(L"--json={\"x\":1}"), false);
  ASSERT_EQ(101, peer.WaitForExit(20000));
  ASSERT_EQ(1, handler.Calls());
  JsonValue input = handler.Last();
  EXPECT_EQ(1, input["x"].AsInt());
  EXPECT_EQ(name, input["_name"].AsString());
  EXPECT_EQ(static_cast<i64>(peer.pid()), input["_pid"].AsInt64());
  EXPECT_EQ(GetWindowThreadProcessId(OwnWindow(), nullptr), handler.LastThread());
}

TEST_F(NotificationSystemWrapperTest, AReplyGoesBackWhenOneIsAsked) {
  const std::string name = UniqueName("Ask");
  const std::string replyName = UniqueName("Answer");
  JsonValue output;
  output["answer"] = "yes";
  Handler handler(5, output);
  Wrapper().RegisterHandler(name, handler.Callback());
  TempDir dir;
  const std::wstring out = dir.Join(L"reply.json");
  EXPECT_EQ(0, RunPeer(L"--send=" + Wide(kPrefix + name) + L" " +
                       Arg(L"--json={\"_reply\":\"" + Wide(replyName) + L"\"}") + L" --expect=" +
                       Wide(kPrefix + replyName) + L" " + Arg(L"--out=" + out)));
  JsonValue reply = Parse(ReadFile(out));
  EXPECT_EQ("yes", reply["answer"].AsString());
  EXPECT_EQ(5, reply["_returnCode"].AsInt());
  EXPECT_EQ(static_cast<i64>(GetCurrentProcessId()), reply["_pid"].AsInt64());
}

TEST_F(NotificationSystemWrapperTest, WhenNoReplyIsSent) {
  const std::string replyName = UniqueName("Reply");
  const std::string failing = UniqueName("Failing");
  const std::string working = UniqueName("Working");
  Handler failingHandler(-1);
  Handler workingHandler(0);
  Wrapper().RegisterHandler(failing, failingHandler.Callback());
  Wrapper().RegisterHandler(working, workingHandler.Callback());
  // Replies are broadcast, so they reach this process too; these count them.
  std::atomic<int> replies{0};
  auto count = [&](u64) {
    ++replies;
    return 0;
  };
  NotificationSystemManager* registry = NotificationSystemManager::GetInstance(kSingletonGetOnly);
  registry->Register(kPrefix + replyName, CallbackHolder::FromStdFunction(count));
  registry->Register(kPrefix + std::string("Bad Name"), CallbackHolder::FromStdFunction(count));
  struct Case {
    const char* what;
    std::string to;
    std::string reply;
    int replies;
  };
  const Case cases[] = {
      {"handled, reply asked", working, replyName, 1},
      {"handler result below 0", failing, replyName, 0},
      {"no handler", UniqueName("Nobody"), replyName, 0},
      {"no reply asked", working, "", 0},
      {"reply under a name handled here", working, failing, 0},
      {"reply name not plain", working, "Bad Name", 0},
      {"reply name with the prefix", working, kPrefix + replyName, 0},
  };
  for (const Case& c : cases) {
    const int before = replies.load();
    const int failingCalls = failingHandler.Calls();
    const std::wstring json = c.reply.empty() ? L"{}" : L"{\"_reply\":\"" + Wide(c.reply) + L"\"}";
    // The delivery returns once the handler and its reply are done.
    EXPECT_EQ(101, RunPeer(L"--send=" + Wide(kPrefix + c.to) + L" " + Arg(L"--json=" + json)))
        << c.what;
    EXPECT_EQ(before + c.replies, replies.load()) << c.what;
    if (c.to == working) {
      EXPECT_EQ(failingCalls, failingHandler.Calls()) << c.what;
    }
  }
}

TEST_F(NotificationSystemWrapperTest, ThisProcessReceivesAPeersAnswerAndItsOwnBroadcast) {
  const std::string ask = UniqueName("Question");
  const std::string answer = UniqueName("PeerAnswer");
  Handler own;
  Handler answers;
  Wrapper().RegisterHandler(ask, own.Callback());
  Wrapper().RegisterHandler(answer, answers.Callback());
  PeerProcess peer = StartPeer(L"--answer --linger=20000");
  ASSERT_NE(nullptr, PeerOfProcess(peer.pid()));
  JsonValue question;
  question["_reply"] = answer;
  question["n"] = 3;
  EXPECT_EQ(2, Wrapper().Send("", question));
  EXPECT_EQ(0, Wrapper().Send(ask, question));
  // The own window got it at once, with this process as sender.
  ASSERT_EQ(1, own.Calls());
  EXPECT_EQ(3, own.Last()["n"].AsInt());
  EXPECT_EQ(static_cast<i64>(GetCurrentProcessId()), own.Last()["_pid"].AsInt64());
  // The peer answers after its delivery has returned; and the own handler's reply (under the
  // answer's name, handled here) is not sent.
  ASSERT_TRUE(WaitFor([&] { return answers.Calls() >= 1; }));
  EXPECT_EQ(1, answers.Calls());
  EXPECT_EQ("peer", answers.Last()["answeredBy"].AsString());
  EXPECT_EQ(static_cast<i64>(peer.pid()), answers.Last()["_pid"].AsInt64());
}

TEST_F(NotificationSystemWrapperTest, WhatIsRefusedFromAnotherProcess) {
  const std::string name = UniqueName("Guarded");
  Handler handler;
  Wrapper().RegisterHandler(name, handler.Callback());
  const std::wstring full = Wide(kPrefix + name);
  std::string deep = "{\"_pid\": 0, \"a\": ";
  for (int i = 0; i < NotificationSystemWrapper::kMaxNesting; ++i) deep += "[";
  for (int i = 0; i < NotificationSystemWrapper::kMaxNesting; ++i) deep += "]";
  deep += "}";
  struct Case {
    const char* what;
    std::wstring arguments;
    long exitCode;  // 100 + the window's answer
  };
  const Case cases[] = {
      {"\"_pid\" of this process",
       L"--send=" + full + L" --claim-pid=" + std::to_wstring(GetCurrentProcessId()), 101},
      {"\"_pid\" of no process", L"--send=" + full + L" --claim-pid=0", 101},
      {"no \"_pid\"", L"--send=" + full + L" --no-pid", 101},
      {"\"_pid\" as text", L"--send=" + full + L" --no-pid " + Arg(L"--json={\"_pid\":\"1\"}"),
       101},
      {"not an object", L"--send=" + full + L" --no-pid --json=[1]", 101},
      {"name only", L"--raw=" + ToHex(Notification(kPrefix + name, "")), 101},
      {"over-nested payload", L"--send=" + full + L" " + Arg(L"--json=" + Wide(deep)), 101},
      {"no zero byte", L"--raw=" + ToHex(kPrefix + name), 100},
      {"empty name", L"--raw=" + ToHex(Notification("", "{}")), 100},
      {"unprefixed name", L"--raw=" + ToHex(Notification(name, "{}")), 101},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.exitCode, RunPeer(c.arguments)) << c.what;
    EXPECT_EQ(0, handler.Calls()) << c.what;
  }
  // One level less is taken.
  std::string fits = "{\"a\": ";
  for (int i = 1; i < NotificationSystemWrapper::kMaxNesting; ++i) fits += "[";
  for (int i = 1; i < NotificationSystemWrapper::kMaxNesting; ++i) fits += "]";
  fits += "}";
  EXPECT_EQ(101, RunPeer(L"--send=" + full + L" " + Arg(L"--json=" + Wide(fits))));
  EXPECT_EQ(1, handler.Calls());
}

TEST_F(NotificationSystemWrapperTest, UnregisteringAndTheWrappersEnd) {
  const std::string kept = UniqueName("Kept");
  const std::string dropped = UniqueName("Dropped");
  Handler handler;
  Wrapper().RegisterHandler(kept, handler.Callback());
  Wrapper().RegisterHandler(dropped, handler.Callback());
  EXPECT_EQ(0, Wrapper().UnregisterHandler(dropped));
  JsonValue none;
  Wrapper().Send(dropped, none);
  EXPECT_EQ(0, handler.Calls());
  Wrapper().Send(kept, none);
  EXPECT_EQ(1, handler.Calls());
  NotificationSystemManager* registry = NotificationSystemManager::GetInstance(kSingletonGetOnly);
  EXPECT_FALSE(registry->HasCallback(kPrefix + dropped));
  EXPECT_TRUE(registry->HasCallback(kPrefix + kept));
  wrapper_.reset();
  // The registry held the wrapper as context: nothing of it may stay.
  EXPECT_FALSE(registry->HasCallback(kPrefix + kept));
  EXPECT_TRUE(NotificationSystemManagerWin::GetInstance(kSingletonGetOnly)->IsThreadRunning());
}

TEST_F(NotificationSystemWrapperTest, DisablingStopsTheWindowAndARegistrationRestartsIt) {
  Handler handler;
  const std::string name = UniqueName("Restart");
  Wrapper().RegisterHandler(name, handler.Callback());
  NotificationSystemManagerWin::Enable(false);
  EXPECT_FALSE(NotificationSystemManagerWin::GetInstance(kSingletonGetOnly)->IsThreadRunning());
  Wrapper().RegisterHandler(UniqueName("Other"), handler.Callback());
  EXPECT_TRUE(NotificationSystemManagerWin::GetInstance(kSingletonGetOnly)->IsThreadRunning());
  EXPECT_EQ(101, RunPeer(L"--send=" + Wide(kPrefix + name)));
  EXPECT_EQ(1, handler.Calls());
}

}  // namespace
}  // namespace zel::test
