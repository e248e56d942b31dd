// Tests of the event listener table and its dispatch.
#include "core/events/ZELEventListener.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "core/events/ZELEventListenerInterProcessMessage.h"
#include "tests/core/SiblingFixture.h"
#include "tests/support/LogCapture.h"

namespace zel::test {
namespace {

// Records what each callback received; a callback may change its copy, throw, or register.
class RecordingListener : public ZELEventListener {
 public:
  struct Call {
    std::string callback;
    JsonValue params;
  };
  void OnEvent(const std::string& callback, JsonValue& params) override {
    calls.push_back({callback, params});
    params["changedByCallback"] = true;
    if (callback == "Throws.Now") throw std::runtime_error("callback failed");
    if (callback == "Registers.More") AddEventListener("OnOther", "Late.Comer", JsonValue());
  }
  std::vector<Call> calls;
};

JsonValue Data(const char* tag) {
  JsonValue data;
  data["tag"] = tag;
  return data;
}

TEST(ZELEventListener, ASecondRegistrationReplacesTheDataOfThePair) {
  RecordingListener listener;
  EXPECT_EQ(0, listener.AddEventListener("OnUnInitialize", "ROZK.Closed", Data("first")));
  EXPECT_EQ(0, listener.AddEventListener("OnUnInitialize", "ROZK.Closed", Data("second")));
  JsonValue params;
  params["session_id"] = "s1";
  EXPECT_EQ(0, listener.DispatchEvent("OnUnInitialize", params));
  ASSERT_EQ(1u, listener.calls.size());
  EXPECT_EQ("ROZK.Closed", listener.calls[0].callback);
  EXPECT_EQ("second", listener.calls[0].params["_orgData"]["tag"].AsString());
  EXPECT_EQ("s1", listener.calls[0].params["session_id"].AsString());
}

TEST(ZELEventListener, CallbacksGoInByteOrderEachWithTheEventsOwnParameters) {
  RecordingListener listener;
  for (const char* callback : {"b.Second", "a.Third", "B.First"}) listener.AddEventListener("OnX", callback, Data(callback));
  JsonValue params;
  params["k"] = 1;
  const JsonValue before(params);
  EXPECT_EQ(0, listener.DispatchEvent("OnX", params));
  EXPECT_EQ(before, params);
  ASSERT_EQ(3u, listener.calls.size());
  const char* order[] = {"B.First", "a.Third", "b.Second"};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(order[i], listener.calls[i].callback);
    EXPECT_EQ(order[i], listener.calls[i].params["_orgData"]["tag"].AsString());
    // What an earlier callback did to its copy does not reach the next.
    EXPECT_FALSE(listener.calls[i].params.HasMember("changedByCallback"));
  }
}

TEST(ZELEventListener, RemovingTheOnlyCallbackLeavesNoOneToTell) {
  RecordingListener listener;
  listener.AddEventListener("OnX", "ROZK.A", JsonValue());
  EXPECT_EQ(0, listener.RemoveEventListener("OnX", "ROZK.Unknown"));
  EXPECT_EQ(0, listener.RemoveEventListener("OnNever", "ROZK.A"));
  EXPECT_EQ(0, listener.RemoveEventListener("OnX", "ROZK.A"));
  LogCapture log;
  EXPECT_EQ(9, listener.DispatchEvent("OnX", JsonValue()));
  EXPECT_TRUE(listener.calls.empty());
  EXPECT_TRUE(log.Has("DispatchEvent: No one registered for OnX."));
}

TEST(ZELEventListener, EmptyNamesAnswer3) {
  RecordingListener listener;
  LogCapture log;
  EXPECT_EQ(3, listener.AddEventListener("", "ROZK.A", JsonValue()));
  EXPECT_EQ(3, listener.AddEventListener("OnX", "", JsonValue()));
  EXPECT_EQ(3, listener.RemoveEventListener("", "ROZK.A"));
  EXPECT_EQ(3, listener.RemoveEventListener("OnX", ""));
  EXPECT_EQ(4u, log.Matching("EventListener: Invalid event name or callback name.").size());
  EXPECT_EQ(3, listener.DispatchEvent("", JsonValue()));
  EXPECT_TRUE(log.Has("DispatchEvent: Invalid event name."));
  EXPECT_EQ(9, listener.DispatchEvent("OnX", JsonValue()));
}

TEST(ZELEventListener, AFailingCallbackKeepsTheEventFromNoOtherAndACallbackMayRegister) {
  RecordingListener listener;
  for (const char* callback : {"Throws.Now", "Registers.More", "Z.Last"}) listener.AddEventListener("OnX", callback, JsonValue());
  EXPECT_EQ(0, listener.DispatchEvent("OnX", JsonValue()));
  EXPECT_EQ(3u, listener.calls.size());
  EXPECT_EQ(0, listener.DispatchEvent("OnOther", JsonValue()));
  ASSERT_EQ(4u, listener.calls.size());
  EXPECT_EQ("Late.Comer", listener.calls[3].callback);
}

class ZELEventListenerInterProcessMessageTest : public SiblingTest {};

TEST_F(ZELEventListenerInterProcessMessageTest, AnEventIsAModuleMessageToEachCallback) {
  std::wstring lib = InstallConfigured(L"ROZK", L"ROZK");
  InstallSibling(L"KOSUI", lib, L"KOSUI");
  ZELEventListenerInterProcessMessage listener;
  listener.AddEventListener("OnGroupInfoUpdated", "ROZK.GroupChanged", Data("rozk"));
  listener.AddEventListener("OnGroupInfoUpdated", "KOSUI.Refresh", Data("kosui"));
  JsonValue group;
  group["user_hub_id"] = "hub";
  EXPECT_EQ(0, listener.DispatchEvent("OnGroupInfoUpdated", group));
  const std::pair<const wchar_t*, const char*> expected[] = {{L"ROZK", "GroupChanged"}, {L"KOSUI", "Refresh"}};
  for (const auto& [module, message] : expected) {
    nlohmann::json calls = CallsNamed(SiblingCalls(lib, module), "ProcessMessage");
    ASSERT_EQ(1u, calls.size());
    EXPECT_EQ(message, calls[0]["name"]);
    nlohmann::json data = nlohmann::json::parse(calls[0]["data"].get<std::string>());
    EXPECT_EQ("hub", data["user_hub_id"]);
    EXPECT_TRUE(data["_orgData"].contains("tag"));
  }
}

}  // namespace
}  // namespace zel::test
