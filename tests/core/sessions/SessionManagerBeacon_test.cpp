// Tests of the Beacon state of sessions and its automatic enabling for the host's product.
#include <gtest/gtest.h>

#include "core/sessions/SessionManager.h"
#include "foundation/SingletonManager.h"
#include "policy/ConfigurationManager.h"
#include "policy/Product.h"
#include "tests/core/SiblingFixture.h"
#include "tests/policy/ParseJson.h"
#include "tests/support/LogCapture.h"

namespace zel::test {
namespace {

using nlohmann::json;

TEST(SessionManagerBeacon, PerProductTableOfTheAutomaticEnabling) {
  struct Case {
    const char* perProduct;
    const char* line;
    const char* build;
    bool allowed;
  };
  const Case cases[] = {
      {"null", "Line", "1.0", true},
      {"{}", "Line", "1.0", true},
      {R"({"Line&1.0": {"enabled": false}})", "Line", "1.0", false},
      {R"({"Line&1.0": {"enabled": false}})", "Line", "2.0", true},
      {R"({"Line": {"enabled": false}})", "Line", "2.0", false},
      {R"({"Line": {"enabled": false}, "Line&1.0": {}})", "Line", "1.0", true},
      {R"({"Line": {"enabled": false}, "Line&1.0": {"enabled": true}})", "Line", "1.0", true},
      {R"({"Line": {"enabled": true}})", "Line", "1.0", true},
      {R"({"Line": "off"})", "Line", "1.0", true},
      {R"({"Line": {"enabled": false}})", "Line", "", false},
      {R"({"": {"enabled": false}})", "", "1.0", true},
      {R"({"Other": {"enabled": false}})", "Line", "1.0", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.perProduct) + " " + c.line + "&" + c.build);
    EXPECT_EQ(c.allowed, SessionManager::IsAutoEnableAllowedForProduct(c.line, c.build, ParseJson(c.perProduct)));
  }
}

class SessionManagerBeaconTest : public SiblingTest {
 protected:
  void SetUp() override {
    SiblingTest::SetUp();
    lib_ = InstallConfigured(L"BeaconCore", L"BeaconCore");
  }
  void TearDown() override {
    SingletonManager::GetManager(kSingletonRelease);
    SiblingTest::TearDown();
  }
  SessionManager& Sessions() { return *SessionManager::GetInstance(kSingletonGetOrCreate); }
  std::string Open(const char* line = "Line", const char* build = "1.0") {
    JsonValue product = ParseJson(std::string(R"({"product_line_name": ")") + line +
                                   R"(", "product_release_id": "2026", "product_master_id": "m", "product_build_id": ")" +
                                   build + R"("})");
    return Sessions().AddProduct(Product(&product), true);
  }
  JsonValue Params(const std::string& id) {
    JsonValue params;
    params["session_id"] = id;
    return params;
  }
  // The "EnableBeacon" messages the Beacon core received: their "enable" values.
  std::vector<bool> EnableMessages() {
    std::vector<bool> values;
    for (const json& call : CallsNamed(SiblingCalls(lib_, L"BeaconCore"), "ProcessMessage")) {
      if (call["name"] == "EnableBeacon") values.push_back(json::parse(call["data"].get<std::string>())["enable"]);
    }
    return values;
  }
  void SetBeaconControl(const json& control) {
    std::ofstream(std::filesystem::path(lib_ + L"\\BeaconCore.control.json")) << control.dump();
  }
  std::wstring lib_;
};

TEST_F(SessionManagerBeaconTest, StateOfASessionAndTheOssivoQuestion) {
  const std::string id = Open();
  EXPECT_FALSE(Sessions().IsBeaconEnabled(Params(id)));
  EXPECT_FALSE(Sessions().IsBeaconEnabledForOssivo(JsonValue()));
  EXPECT_EQ(3, Sessions().SetBeaconState(ParseJson(R"({"session_id": "unknown", "enable": true})")));

  JsonValue on = ParseJson(R"({"enable": true, "_moreData": {"doNotUseOssivo": true}, "autoEnabled": false})");
  on["session_id"] = id;
  EXPECT_EQ(0, Sessions().SetBeaconState(on));
  EXPECT_TRUE(Sessions().IsBeaconEnabled(Params(id)));
  JsonValue state;
  Sessions().GetSessionDataValue(id, "beaconEnabled", state);
  EXPECT_EQ(ParseJson(R"({"enable": true, "doNotUseOssivo": true})"), state);
  // The one Beacon session does not want Ossivo, unless any session will do.
  EXPECT_FALSE(Sessions().IsBeaconEnabledForOssivo(JsonValue()));
  EXPECT_TRUE(Sessions().IsBeaconEnabledForOssivo(ParseJson(R"({"anySession": null})")));

  JsonValue off = Params(id);
  off["enable"] = false;
  EXPECT_EQ(0, Sessions().SetBeaconState(off));
  Sessions().GetSessionDataValue(id, "beaconEnabled", state);
  EXPECT_TRUE(state.IsNull());
  EXPECT_FALSE(Sessions().IsBeaconEnabledForOssivo(ParseJson(R"({"anySession": 1})")));
}

TEST_F(SessionManagerBeaconTest, WhatTheAutomaticEnablingSendsAndRecords) {
  struct Case {
    const char* what;
    json control;           // of the Beacon core
    const char* config;     // global configuration values, JSON
    bool alreadyOn;
    std::vector<bool> sent;  // "enable" of each EnableBeacon
  };
  const Case cases[] = {
      // Without a message handler the state cannot be recorded: the Beacon core is told again.
      {"accepted, not recorded", json::object(), "{}", false, {true, false}},
      {"refused", {{"messages", {{"EnableBeacon", {{"returnCode", 5}}}}}}, "{}", false, {true}},
      {"switched off globally", json::object(), R"({"autoEnableKOS": 0})", false, {}},
      {"switched off for the product", json::object(), R"({"autoEnableKOSPerProduct": {"Line": {"enabled": false}}})",
       false, {}},
      {"already on", json::object(), "{}", true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetBeaconControl(c.control);
    std::remove(FilePath(lib_ + L"\\BeaconCore.calls.jsonl").ToUtf8().c_str());
    ConfigurationManager* config = ConfigurationManager::GetInstance(kSingletonGetOrCreate);
    for (const DualString& key : GetJsonKeySet(ParseJson(c.config))) {
      config->SetValue(key, ParseJson(c.config).GetMember(key), 1);
    }
    const std::string id = Open();
    if (c.alreadyOn) {
      JsonValue on = Params(id);
      on["enable"] = true;
      Sessions().SetBeaconState(on);
    }
    Sessions().OnSetHostProduct(Params(id));
    EXPECT_EQ(c.sent, EnableMessages());
    EXPECT_EQ(c.alreadyOn, Sessions().IsBeaconEnabled(Params(id)));
    Sessions().RemoveProduct(id);
    SingletonManager::GetManager(kSingletonRelease);
  }
}

TEST_F(SessionManagerBeaconTest, NothingIsSentForAnUnknownSessionOrAnInvalidProduct) {
  Sessions().OnSetHostProduct(JsonValue());
  Sessions().OnSetHostProduct(Params("unknown"));
  JsonValue notAProduct = ParseJson(R"({"product_line_name": "Line"})");
  const std::string id = Sessions().AddProduct(Product(&notAProduct), true);
  ASSERT_FALSE(id.empty());
  LogCapture log;
  Sessions().OnSetHostProduct(Params(id));
  EXPECT_TRUE(log.Has("OnSetHostProduct: autoEnableKOS skipped — product empty session=" + id));
  EXPECT_TRUE(EnableMessages().empty());
}

TEST_F(SessionManagerBeaconTest, RemovingASessionSwitchesOffOnlyWhatTheSdkSwitchedOn) {
  const std::string automatic = Open("Auto");
  const std::string byHost = Open("Host");
  JsonValue on = ParseJson(R"({"enable": true, "autoEnabled": true})");
  on["session_id"] = automatic;
  Sessions().SetBeaconState(on);
  on = ParseJson(R"({"enable": true})");
  on["session_id"] = byHost;
  Sessions().SetBeaconState(on);
  EXPECT_TRUE(Sessions().RemoveProduct(byHost));
  EXPECT_TRUE(EnableMessages().empty());
  EXPECT_TRUE(Sessions().RemoveProduct(automatic));
  EXPECT_EQ(std::vector<bool>{false}, EnableMessages());
  json data = json::parse(CallsNamed(SiblingCalls(lib_, L"BeaconCore"), "ProcessMessage")[0]["data"].get<std::string>());
  EXPECT_EQ(automatic, data["session_id"]);
}

}  // namespace
}  // namespace zel::test
