// Tests of routing by module name, against the stand-in sibling DLLs.
#include "core/siblings/MessageSenderRegistry.h"

#include <gtest/gtest.h>
#include <windows.h>
// The senders' operation keeps its name after windows.h.
#undef SendMessage

#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

#include "foundation/ScopedLock.h"
#include "tests/core/SiblingFixture.h"

// What a sibling calls back into: a message routed by this library, as its exports would.
extern "C" __declspec(dllexport) const char* ZelTestRouteToModule(const char* name, const char* data) {
  zel::JsonValue object;
  object.Parse(data ? data : "");
  zel::SendToModule(name ? name : "", object);
  std::string text = object.ToText().ToString();
  char* reply = new char[text.size() + 1];
  std::memcpy(reply, text.c_str(), text.size() + 1);
  return reply;
}
extern "C" __declspec(dllexport) void ZelTestFreeRouted(const char* reply) { delete[] reply; }

namespace zel::test {
namespace {

using nlohmann::json;

class MessageSenderRegistryTest : public SiblingTest {
 protected:
  void SetUp() override {
    SiblingTest::SetUp();
    lib_ = Folder(L"lib");
    WriteSlp(lib_);
  }
  std::wstring lib_;
};

TEST_F(MessageSenderRegistryTest, TheNameIsCutAtItsFirstDot) {
  for (const wchar_t* name : {L"ZelSDKUI", L"ROZK", L"ZelSDKCore"}) InstallSibling(name, lib_, name);
  struct Case {
    const char* name;
    int result;
    const wchar_t* module;  // null: nothing is sent
    const char* message;
  };
  const Case cases[] = {
      {"ZelSDKUI.Show", 0, L"ZelSDKUI", "Show"}, {"ZelSDKUI.A.B", 0, L"ZelSDKUI", "A.B"},
      {"ROZK.M", 0, L"ROZK", "M"},               {"NoDot", 0, L"ZelSDKCore", "NoDot"},
      {"ZelSDKUI.", 0, L"ZelSDKUI", ""},        {"zelsdkui.Show", 2, nullptr, nullptr},
      {"Unknown.M", 2, nullptr, nullptr},        {".M", 2, nullptr, nullptr},
  };
  size_t sent = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JsonValue object;
    object["k"] = "v";
    EXPECT_EQ(c.result, SendToModule(c.name, object));
    if (!c.module) {
      EXPECT_EQ("v", object["k"].AsString()) << "an unknown module leaves the object alone";
      continue;
    }
    ++sent;
    // The object now holds the reply.
    EXPECT_EQ(c.message, object["message"].AsString());
    EXPECT_EQ("v", object["input"]["k"].AsString());
    EXPECT_TRUE(object.HasMember("_returnCode"));
    json calls = CallsNamed(SiblingCalls(lib_, c.module), "ProcessMessage");
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(c.message, calls.back()["name"]);
  }
  size_t total = 0;
  for (const wchar_t* name : {L"ZelSDKUI", L"ROZK", L"ZelSDKCore"}) {
    total += CallsNamed(SiblingCalls(lib_, name), "ProcessMessage").size();
  }
  EXPECT_EQ(sent, total);
}

TEST_F(MessageSenderRegistryTest, AProductMessageGoesToBeaconCoreAndLeavesTheObjectAlone) {
  InstallSibling(L"BeaconCore", lib_, L"BeaconCore", {{"returnCode", 4}});
  JsonValue object;
  object["method"] = "UpdateLiData";
  const JsonValue before(object);
  EXPECT_EQ(4, SendProductMessage("s9", object));
  EXPECT_EQ(before, object);
  json calls = CallsNamed(SiblingCalls(lib_, L"BeaconCore"), "ProcessMessage");
  ASSERT_EQ(1u, calls.size());
  EXPECT_EQ("SendProductMessage", calls[0]["name"]);
  json data = json::parse(calls[0]["data"].get<std::string>());
  EXPECT_EQ("s9", data["dst_session_id"]);
  EXPECT_EQ("UpdateLiData", data["method"]);
  EXPECT_EQ("7.0.4.0", data["_sdk_api_version"]);
}

// Routed messages and product messages from several threads never overlap in the siblings.
TEST_F(MessageSenderRegistryTest, SiblingWorkIsOneMessageAtATime) {
  json slow = {{"delayMs", 25}};
  for (const wchar_t* name : {L"ZelSDKUI", L"ROZK", L"BeaconCore"}) InstallSibling(name, lib_, name, slow);
  std::vector<std::thread> threads;
  threads.emplace_back([] {
    for (int i = 0; i < 5; ++i) {
      JsonValue object;
      EXPECT_EQ(0, SendToModule("ZelSDKUI.Slow", object));
    }
  });
  threads.emplace_back([] {
    for (int i = 0; i < 5; ++i) {
      JsonValue object;
      EXPECT_EQ(0, SendToModule("ROZK.Slow", object));
    }
  });
  threads.emplace_back([] {
    for (int i = 0; i < 5; ++i) EXPECT_EQ(0, SendProductMessage("s", JsonValue()));
  });
  for (std::thread& thread : threads) thread.join();
  std::vector<std::pair<long long, long long>> spans;
  for (const wchar_t* name : {L"ZelSDKUI", L"ROZK", L"BeaconCore"}) {
    json calls = SiblingCalls(lib_, name);
    for (const char* kind : {"InitializeEx", "ProcessMessage"}) {
      for (const json& call : CallsNamed(calls, kind)) spans.emplace_back(call["enter"], call["leave"]);
    }
  }
  ASSERT_EQ(18u, spans.size());
  std::sort(spans.begin(), spans.end());
  for (size_t i = 1; i < spans.size(); ++i) EXPECT_GE(spans[i].first, spans[i - 1].second) << i;
}

// A sibling that calls back into this library on the routing thread, into another sibling or
// into itself, is served at once.
TEST_F(MessageSenderRegistryTest, ASiblingMayCallBackOnTheSameThread) {
  auto callback = [](const char* name) {
    return json{{"callback", {{"export", "ZelTestRouteToModule"}, {"free", "ZelTestFreeRouted"}, {"name", name},
                              {"data", {{"x", 1}}}}}};
  };
  InstallSibling(L"ZelSDKUI", lib_, L"ZelSDKUI",
                 {{"messages", {{"Outer", callback("ROZK.Inner")}, {"Again", callback("ZelSDKUI.Inner")}}}});
  InstallSibling(L"ROZK", lib_, L"ROZK", {{"returnCode", 3}});
  const std::pair<const char*, const char*> cases[] = {{"ZelSDKUI.Outer", "ROZK"}, {"ZelSDKUI.Again", "ZelSDKUI"}};
  for (const auto& [name, inner] : cases) {
    SCOPED_TRACE(name);
    JsonValue object;
    EXPECT_EQ(0, SendToModule(name, object));
    json reply = json::parse(object["callbackReply"].AsString(), nullptr, false);
    EXPECT_EQ(inner, reply.value("module", ""));
    EXPECT_EQ("Inner", reply.value("message", ""));
    EXPECT_EQ(1, reply["input"].value("x", 0));
  }
}

TEST_F(MessageSenderRegistryTest, EachKnownModuleHasItsSystemWideFolder) {
  struct Case {
    const wchar_t* module;
    FilePath folder;
  };
  const Case cases[] = {{L"ZelSDKUI", GetSdkBinDirectory(nullptr)},
                        {L"ROZK", GetOssivoSdkBinDirectory()},
                        {L"KOSUI", GetBeaconClientBinDirectory()},
                        {L"BeaconCore", GetBeaconClientBinDirectory()}};
  for (const Case& c : cases) {
    SCOPED_TRACE(FilePath(c.module).ToUtf8());
    // Nothing in the configured, this library's or the host's folder: the system-wide copy.
    InstallSibling(c.module, c.folder.Value(), c.module);
    JsonValue object;
    EXPECT_EQ(0, SendToModule(FilePath(c.module).ToUtf8() + ".M", object));
    EXPECT_EQ(1u, CallsNamed(SiblingCalls(c.folder.Value(), c.module), "ProcessMessage").size());
  }
}

TEST_F(MessageSenderRegistryTest, AnUnknownNameHasNoSenderButFindGivesOneThatAnswers1) {
  MessageSenderRegistry& registry = MessageSenderRegistry::Instance();
  {
    ScopedLock guard(registry.Lock());
    EXPECT_EQ(nullptr, registry.GetMessageSender("Nope"));
    EXPECT_EQ(registry.GetMessageSender("ROZK"), registry.FindMessageSender("ROZK"));
  }
  std::shared_ptr<LibraryMessageSender> none = registry.FindMessageSender("Nope");
  ASSERT_NE(nullptr, none);
  JsonValue output;
  EXPECT_EQ(1, none->SendMessage("M", JsonValue(), output));
  EXPECT_EQ(none, registry.FindMessageSender("Other"));
}

TEST_F(MessageSenderRegistryTest, TeardownLetsEverySiblingGoUnlessTheProcessIsEnding) {
  for (const wchar_t* name : {L"ZelSDKUI", L"ROZK"}) InstallSibling(name, lib_, name);
  auto sendBoth = [] {
    JsonValue object;
    EXPECT_EQ(0, SendToModule("ZelSDKUI.M", object));
    EXPECT_EQ(0, SendToModule("ROZK.M", object));
  };
  sendBoth();
  MessageSenderRegistry::Instance().Teardown(false);
  for (const wchar_t* name : {L"ZelSDKUI", L"ROZK"}) {
    EXPECT_FALSE(IsModuleLoaded(lib_ + L"\\" + name + L".dll"));
    EXPECT_EQ(1u, CallsNamed(SiblingCalls(lib_, name), "Finalize").size());
  }
  // The next message starts afresh.
  sendBoth();
  EXPECT_EQ(2u, CallsNamed(SiblingCalls(lib_, L"ZelSDKUI"), "InitializeEx").size());

  MessageSenderRegistry::Instance().Teardown(true);
  for (const wchar_t* name : {L"ZelSDKUI", L"ROZK"}) {
    std::wstring path = lib_ + L"\\" + name + L".dll";
    EXPECT_EQ(1u, CallsNamed(SiblingCalls(lib_, name), "Finalize").size()) << "not called into";
    HMODULE left = GetModuleHandleW(path.c_str());
    EXPECT_NE(nullptr, left);
    if (left) FreeLibrary(left);
  }
}

}  // namespace
}  // namespace zel::test
