// Tests of the sibling-library sender: finding, trusting, loading, initializing, messaging and
// letting go of a library, against the stand-in sibling DLLs.
#include "core/siblings/LibraryMessageSender.h"

#include <gtest/gtest.h>
#include <windows.h>
// The senders' operation keeps its name after windows.h.
#undef SendMessage

#include <atomic>
#include <thread>
#include <vector>

#include "core/siblings/LibraryMessageSenderZELSDKWrapper.h"
#include "foundation/ScopedHandle.h"
#include "tests/core/SiblingFixture.h"
#include "tests/support/LogCapture.h"

namespace zel::test {
namespace {

using nlohmann::json;

class LibraryMessageSenderTest : public SiblingTest {
 protected:
  // A UI sender looking for its "slp.json" in the data folder, as the registry makes it.
  std::unique_ptr<LibraryMessageSender> UiSender() {
    auto sender = std::make_unique<LibraryMessageSenderZELSDKWrapper>(FilePath(L"ZelSDKUI.dll"), "_ZelSDKUI");
    sender->SetConfigFolder(FilePath(DataFolder()));
    return sender;
  }
  static int Send(LibraryMessageSender& sender, const char* name, JsonValue input = JsonValue()) {
    JsonValue output;
    return sender.SendMessage(name, input, output);
  }
};

TEST(LibraryMessageSenderSuffix, FromTheFileNameWhenNoneIsGiven) {
  struct Case {
    const wchar_t* file;
    const char* given;
    const char* suffix;
  };
  const Case cases[] = {
      {L"ZelSDKUI.dll", "", "_ZelSDKUI"},      {L"libROZK.dll", "", "_ROZK"},
      {L"LibROZK.dll", "", "_LibROZK"},        {L"C:\\x\\libKOSUI.dll", "", "_KOSUI"},
      {L"ROZK.dll", "_Given", "_Given"},       {L"lib.dll", "", "_"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.suffix, LibraryMessageSender(FilePath(c.file), c.given).GetSuffix()) << FilePath(c.file).ToUtf8();
  }
}

TEST_F(LibraryMessageSenderTest, ASenderWithoutSuffixResolvesTheExportsOfItsStem) {
  const std::pair<const wchar_t*, int> cases[] = {{L"libROZK", 0}, {L"ROZK", 0}, {L"LibROZK", 1}};
  for (const auto& [name, expected] : cases) {
    SCOPED_TRACE(FilePath(name).ToUtf8());
    TempDir folder;
    InstallSibling(L"ROZK", folder.path(), name);
    WriteSlp(folder.path());
    SetConfigDirectory(FilePath());  // the new "slp.json" is read
    LibraryMessageSender sender(FilePath(std::wstring(name) + L".dll"), "");
    sender.SetConfigFolder(FilePath(DataFolder()));
    EXPECT_EQ(expected, Send(sender, "M"));
    EXPECT_EQ(expected == 0 ? 1u : 0u, CallsNamed(SiblingCalls(folder.path(), name), "ProcessMessage").size());
  }
}

TEST_F(LibraryMessageSenderTest, OneInitializationThenEveryMessageWithItsReplyGivenBack) {
  std::wstring folder = InstallConfigured(L"ZelSDKUI", L"ZelSDKUI", {{"returnCode", 5}});
  auto sender = UiSender();
  JsonValue object;
  object["session_id"] = "s1";
  EXPECT_EQ(5, sender->SendMessage("First", object, object));
  // Input and output were one object: it now holds the reply.
  EXPECT_EQ("First", object["message"].AsString());
  EXPECT_EQ("s1", object["input"]["session_id"].AsString());
  EXPECT_EQ(5, Send(*sender, "Second"));

  json calls = SiblingCalls(folder, L"ZelSDKUI");
  ASSERT_EQ(1u, CallsNamed(calls, "InitializeEx").size());
  EXPECT_EQ("", CallsNamed(calls, "InitializeEx")[0]["arg"]);
  EXPECT_TRUE(CallsNamed(calls, "Initialize").empty());
  json sent = CallsNamed(calls, "ProcessMessage");
  ASSERT_EQ(2u, sent.size());
  EXPECT_EQ("s1", json::parse(sent[0]["data"].get<std::string>())["session_id"]);
  EXPECT_EQ("Second", sent[1]["name"]);
  for (const json& freed : CallsNamed(calls, "FreeMessage")) EXPECT_TRUE(freed["known"].get<bool>());
  EXPECT_EQ(2u, CallsNamed(calls, "FreeMessage").size());
}

TEST_F(LibraryMessageSenderTest, TheReplyFormDecidesTheResult) {
  json messages = {{"Code7", {{"returnCode", 7}}},
                   {"NoCode", {{"reply", "noReturnCode"}}},
                   {"Garbage", {{"reply", "nonJson"}}},
                   {"Empty", {{"reply", "empty"}}},
                   {"Null", {{"reply", "null"}}}};
  std::wstring folder = InstallConfigured(L"ZelSDKUI", L"ZelSDKUI", {{"messages", messages}});
  auto sender = UiSender();
  const std::pair<const char*, int> cases[] = {{"Plain", 0}, {"Code7", 7}, {"NoCode", 2},
                                               {"Garbage", 2}, {"Empty", 2}, {"Null", 2}};
  for (const auto& [name, expected] : cases) {
    JsonValue output;
    output["stale"] = true;
    EXPECT_EQ(expected, sender->SendMessage(name, JsonValue(), output)) << name;
    if (expected == 2 && std::string(name) != "NoCode") {
      EXPECT_TRUE(output.IsNull()) << name;
    }
  }
  // Each reply went back once; a null reply is given back as null.
  json freed = CallsNamed(SiblingCalls(folder, L"ZelSDKUI"), "FreeMessage");
  ASSERT_EQ(6u, freed.size());
  for (size_t i = 0; i < freed.size(); ++i) EXPECT_EQ(i != 5, freed[i]["known"].get<bool>()) << i;
  EXPECT_TRUE(freed[5]["null"].get<bool>());
}

TEST_F(LibraryMessageSenderTest, ARefusedInitializationIsFinal) {
  for (int refusal : {12, 1, 8}) {
    SCOPED_TRACE(refusal);
    TempDir lib;
    std::wstring path = InstallSibling(L"ZelSDKUI", lib.path(), L"ZelSDKUI", {{"init", refusal}});
    WriteSlp(lib.path());
    SetConfigDirectory(FilePath());
    auto sender = UiSender();
    EXPECT_EQ(refusal, Send(*sender, "M"));
    EXPECT_FALSE(IsModuleLoaded(path)) << "a library that declined is let go";
    // A library that would now accept is not tried again.
    InstallSibling(L"ZelSDKUI", lib.path(), L"ZelSDKUI");
    EXPECT_EQ(refusal, Send(*sender, "M"));
    EXPECT_EQ(refusal, sender->GetLastInitResult());
    json calls = SiblingCalls(lib.path(), L"ZelSDKUI");
    EXPECT_EQ(1u, CallsNamed(calls, "InitializeEx").size());
    EXPECT_EQ(1u, CallsNamed(calls, "Finalize").size());
    EXPECT_TRUE(CallsNamed(calls, "ProcessMessage").empty());
  }
}

TEST_F(LibraryMessageSenderTest, InitializeIsCalledWhenInitializeExIsMissing) {
  std::wstring folder = InstallConfigured(L"KOSUI_NoInitializeEx", L"KOSUI");
  LibraryMessageSenderZELSDKWrapper sender(FilePath(L"KOSUI.dll"), "_KOSUI");
  sender.SetConfigFolder(FilePath(DataFolder()));
  EXPECT_EQ(0, Send(sender, "M"));
  EXPECT_EQ(1u, CallsNamed(SiblingCalls(folder, L"KOSUI"), "Initialize").size());
}

TEST_F(LibraryMessageSenderTest, AMissingLibraryIsSearchedForAgainAtEveryMessage) {
  WriteSlp(Folder(L"lib"));
  auto sender = UiSender();
  EXPECT_EQ(1, Send(*sender, "M"));
  EXPECT_EQ(1, Send(*sender, "M"));
  EXPECT_EQ(0, sender->GetLastInitResult());
  InstallSibling(L"ZelSDKUI", Folder(L"lib"), L"ZelSDKUI");
  EXPECT_EQ(0, Send(*sender, "M"));
}

TEST_F(LibraryMessageSenderTest, AFailedLoadIsNotRetriedUntilTheBestFolderChanges) {
  std::filesystem::create_directories(Folder(L"bad"));
  std::ofstream(std::filesystem::path(Folder(L"bad") + L"\\ZelSDKUI.dll")) << "not a library";
  WriteSlp(Folder(L"bad"));
  auto sender = UiSender();
  LogCapture log;
  EXPECT_EQ(1, Send(*sender, "M"));
  EXPECT_EQ(1, Send(*sender, "M"));
  EXPECT_EQ(1u, log.Matching("Failed to load ZEL SDK library from ").size());

  InstallSibling(L"ZelSDKUI", Folder(L"good"), L"ZelSDKUI");
  WriteSlp(Folder(L"good"));
  SetConfigDirectory(FilePath());
  EXPECT_EQ(0, Send(*sender, "M"));
}

TEST_F(LibraryMessageSenderTest, TwoThreadsLoadTheLibraryOnceAndNeverBeforeItIsInitialized) {
  std::wstring folder = InstallConfigured(L"ZelSDKUI", L"ZelSDKUI", {{"initDelayMs", 200}});
  auto sender = UiSender();
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      while (!go) std::this_thread::yield();
      EXPECT_EQ(0, Send(*sender, "M"));
    });
  }
  go = true;
  for (std::thread& thread : threads) thread.join();
  json calls = SiblingCalls(folder, L"ZelSDKUI");
  json init = CallsNamed(calls, "InitializeEx");
  ASSERT_EQ(1u, init.size());
  json sent = CallsNamed(calls, "ProcessMessage");
  ASSERT_EQ(4u, sent.size());
  for (const json& call : sent) EXPECT_GE(call["enter"].get<long long>(), init[0]["leave"].get<long long>());
}

TEST_F(LibraryMessageSenderTest, ANewerTrustedAlternativeCopyGoesFirst) {
  struct Case {
    const char* what;
    const wchar_t* alternative;  // variant in the alternative folder
    bool trusted;
    bool fromAlternative;
  };
  const Case cases[] = {
      {"newer and trusted", L"ZelSDKUI", true, true},
      {"newer but not trusted", L"ZelSDKUI", false, false},
      {"older", L"ZelSDKUI_Older", true, false},
      {"newer but without ProcessMessage", L"ZelSDKUI_NoProcessMessage", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir lib;
    TempDir alternative;
    InstallSibling(L"ZelSDKUI_Older", lib.path(), L"ZelSDKUI");
    std::wstring alternativeCopy = InstallSibling(c.alternative, alternative.path(), L"ZelSDKUI");
    WriteSlp(lib.path());
    SetConfigDirectory(FilePath());
    TrustedFiles() = {lib.Join(L"ZelSDKUI.dll")};
    if (c.trusted) TrustedFiles().push_back(alternativeCopy);
    auto sender = UiSender();
    sender->SetAlternativeDirectory(FilePath(alternative.path()));
    EXPECT_EQ(0, Send(*sender, "M"));
    EXPECT_EQ(c.fromAlternative ? 1u : 0u, SiblingCalls(alternative.path(), L"ZelSDKUI").size() > 0 ? 1u : 0u);
    EXPECT_EQ(c.fromAlternative ? 0u : 1u, CallsNamed(SiblingCalls(lib.path(), L"ZelSDKUI"), "ProcessMessage").size());
    // A copy that was not used is not left loaded.
    if (!c.fromAlternative) {
      EXPECT_FALSE(IsModuleLoaded(alternativeCopy));
    }
  }
}

TEST_F(LibraryMessageSenderTest, ACopyOutsideThisLibrarysFolderLoadsOnlyWhenTrusted) {
  std::wstring path = InstallConfigured(L"ZelSDKUI", L"ZelSDKUI") + L"\\ZelSDKUI.dll";
  TrustedFiles() = {Folder(L"somewhere else")};
  auto sender = UiSender();
  LogCapture log;
  EXPECT_EQ(1, Send(*sender, "M"));
  EXPECT_FALSE(IsModuleLoaded(path));
  EXPECT_TRUE(log.Has(FilePath(path).ToUtf8() + " is not signed by an accepted signer; not loaded"));
}

// While another handle may write the file, what would be checked is not what would be loaded.
TEST_F(LibraryMessageSenderTest, AFileOpenForWritingIsNotLoaded) {
  std::wstring path = InstallConfigured(L"ZelSDKUI", L"ZelSDKUI") + L"\\ZelSDKUI.dll";
  auto sender = UiSender();
  {
    ScopedFileHandle writer(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(writer);
    EXPECT_EQ(1, Send(*sender, "M"));
  }
  SetConfigDirectory(FilePath());
  sender = UiSender();
  EXPECT_EQ(0, Send(*sender, "M"));
}

std::wstring SignedCopy(const wchar_t* variant, const wchar_t* who) {
  return ExeDirectory() + L"\\signed_" + variant + L"\\zel_sig_" + who + L".exe";
}

// The real check: the build signs stand-ins with a certificate of the accepted signer and of
// another company (self-signed roots, which this platform accepts).
TEST_F(LibraryMessageSenderTest, RealSignaturesDecideWhetherTheAlternativeCopyIsUsed) {
  if (GetFileAttributesW(SignedCopy(L"ZelSDKUI", L"maker").c_str()) == INVALID_FILE_ATTRIBUTES) {
    GTEST_SKIP() << "no signed stand-ins: openssl or osslsigncode missing at build time";
  }
  ScopedSeam<SiblingSignatureApi> platform(&SetSiblingSignatureApiForTesting, {});
  const std::pair<const wchar_t*, bool> cases[] = {
      {L"unsigned", false}, {L"other", false}, {L"tampered", false}, {L"maker", true}};
  for (const auto& [who, used] : cases) {
    SCOPED_TRACE(FilePath(who).ToUtf8());
    TempDir lib;
    TempDir alternative;
    ASSERT_TRUE(CopyFileW(SignedCopy(L"ZelSDKUI_Older", L"maker").c_str(), lib.Join(L"ZelSDKUI.dll").c_str(), FALSE));
    ASSERT_TRUE(CopyFileW(SignedCopy(L"ZelSDKUI", who).c_str(), alternative.Join(L"ZelSDKUI.dll").c_str(), FALSE));
    WriteSlp(lib.path());
    SetConfigDirectory(FilePath());
    auto sender = UiSender();
    sender->SetAlternativeDirectory(FilePath(alternative.path()));
    EXPECT_EQ(0, Send(*sender, "M"));
    EXPECT_EQ(used, !CallsNamed(SiblingCalls(alternative.path(), L"ZelSDKUI"), "ProcessMessage").empty());
    EXPECT_EQ(!used, !CallsNamed(SiblingCalls(lib.path(), L"ZelSDKUI"), "ProcessMessage").empty());
  }
}

TEST_F(LibraryMessageSenderTest, TheSdkVersionIsStampedIntoObjectsWithMembers) {
  std::wstring folder = InstallConfigured(L"ZelSDKUI", L"ZelSDKUI");
  auto sender = UiSender();
  JsonValue stamped;
  stamped["_sdk_api_version"] = "1.0";
  stamped["a"] = 1;
  Send(*sender, "Stamped", stamped);
  JsonValue empty;
  empty.SetEmptyObject();
  Send(*sender, "Empty", empty);
  json sent = CallsNamed(SiblingCalls(folder, L"ZelSDKUI"), "ProcessMessage");
  ASSERT_EQ(2u, sent.size());
  EXPECT_EQ("7.0.4.0", json::parse(sent[0]["data"].get<std::string>())["_sdk_api_version"]);
  EXPECT_EQ(json::object(), json::parse(sent[1]["data"].get<std::string>()));
}

TEST_F(LibraryMessageSenderTest, UnloadFinalizesAndFreesTheLibrary) {
  std::wstring folder = InstallConfigured(L"ZelSDKUI", L"ZelSDKUI");
  auto sender = UiSender();
  EXPECT_EQ(0, Send(*sender, "M"));
  ASSERT_TRUE(IsModuleLoaded(folder + L"\\ZelSDKUI.dll"));
  sender.reset();
  EXPECT_FALSE(IsModuleLoaded(folder + L"\\ZelSDKUI.dll"));
  json finalized = CallsNamed(SiblingCalls(folder, L"ZelSDKUI"), "Finalize");
  ASSERT_EQ(1u, finalized.size());
  EXPECT_EQ(0, finalized[0]["outstanding"]);
}

}  // namespace
}  // namespace zel::test
