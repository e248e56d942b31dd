// The message handler in this process, where a test can put probe operations into its map
// and seams under the machine-wide folder test.
#include "core/library/ZelSDKCoreMessageHandler.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <stdexcept>
#include <vector>

#include "core/notify/NotificationRecord.h"
#include "core/notify/NotificationSystemManager.h"
#include "foundation/SingletonManager.h"
#include "foundation/SystemHelpers.h"
#include "platform/DataDirectory.h"
#include "platform/PathAccess.h"
#include "policy/ConfigurationManager.h"
#include "tests/policy/DataFolderScope.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ScopedSeam.h"
#include "tests/support/TempDir.h"

namespace zel::test {
namespace {

// What a probe operation saw.
struct Seen {
  int calls = 0;
  std::string name;
  bool inputIsNull = false;
  JsonValue input;
};

// The operation keeps a reference to seen but a copy of result, so seen must outlive each send to
// this probe. The u64 argument is the address of the handler's MessageRecord. Name and input are
// taken out during the call, so a test can check them after the send has returned.
CallbackHolder Probe(Seen& seen, i32 result) {
  return CallbackHolder::FromStdFunction([&seen, result](u64 argument) {
    auto* record = reinterpret_cast<MessageRecord*>(argument);
    ++seen.calls;
    seen.name = record->name;
    seen.inputIsNull = record->input.IsNull();
    seen.input = record->input;
    return result;
  });
}

// Used for replies and for expected texts alike, so comparisons go by JSON value and not by
// indentation. The outcome of the parse is not reported to the caller.
JsonValue Parse(const std::string& text) {
  JsonValue value;
  value.Parse(DualString(text));
  return value;
}

class MessageHandlerTest : public ::testing::Test {
 protected:
  // Runs before the fixture's members are destroyed, so the singletons are released while the data
  // folder scope and its temporary folder still stand.
  void TearDown() override { SingletonManager::GetManager(kSingletonRelease); }

  // Created on first use, so a test decides when start-up happens relative to its seams, log
  // capture or access list. A test that releases the handler itself must also clear handler_, or
  // this would return the old pointer.
  ZelSDKCoreMessageHandler& Handler() {
    if (!handler_) handler_ = ZelSDKCoreMessageHandler::GetInstance(kSingletonGetOrCreate);
    return *handler_;
  }
  // The reply text parsed, and whether an operation was found.
  JsonValue Send(const std::string& name, const std::string& data, bool* found = nullptr) {
    std::string output;
    // The output is parsed even when no operation was found, because such a reply carries a code
    // too.
    bool exists = Handler().ProcessMessage(name, data, output);
    if (found) *found = exists;
    return Parse(output);
  }

  TempDir temp_;
  // Declared after temp_, whose path it takes, and therefore destroyed before that folder.
  DataFolderScope data_{temp_.path()};
  ZelSDKCoreMessageHandler* handler_ = nullptr;
};

TEST_F(MessageHandlerTest, TheMapHoldsTheMessagesOfSessionsProductsAndEvents) {
  for (const char* name : {"Initialize",
                           "UnInitialize",
                           "IsCollectionEnabled",
                           "TrackEvent",
                           "RegisterModule",
                           "SetUserInformation",
                           "GetUserInformation",
                           "SetGroupInformation",
                           "GetGroupInformation",
                           "SetLineageInformation",
                           "OnCrash",
                           "SetHostProduct",
                           "UpdateLiFlow",
                           "UpdateLiData",
                           "FlushEvent",
                           "HeartBeat",
                           "SetCloseTimeoutOnProductClose",
                           "GetSessionId",
                           "GetProductInfo",
                           "EventListener",
                           "IsBeaconEnabledForOssivo",
                           "SendSDKAnalytics"}) {
    EXPECT_TRUE(Handler().HasOperation(name)) << name;
  }
  // And the sibling parts' "InternalMessageEnableBeacon".
  EXPECT_TRUE(Handler().HasOperation("InternalMessageEnableBeacon"));
  // The names checked above make 23; the other 19 are covered by this count alone. Adding or
  // removing an operation changes the number.
  EXPECT_EQ(42u, Handler().OperationCount());
}

TEST_F(MessageHandlerTest, EveryReplyCarriesTheCodeOfItsOperation) {
  Seen seen;
  Handler().SetOperation("Probe", Probe(seen, 9));
  bool found = false;
  EXPECT_EQ(Parse(R"({"_returnCode": 9})"), Send("Probe", "{}", &found));
  EXPECT_TRUE(found);
  // Lower-case "probe" is another name than "Probe": the reply has code 2 and found is false, so
  // the operation's 9 cannot appear.
  EXPECT_EQ(Parse(R"({"_returnCode": 2})"), Send("probe", "{}", &found));
  EXPECT_FALSE(found);
  // An operation that replaces its output by something other than an object still answers
  // with an object that carries the code.
  Handler().SetOperation("Replaces", CallbackHolder::FromStdFunction([](u64 argument) {
                           reinterpret_cast<MessageRecord*>(argument)->output = JsonValue("text");
                           return 0;
                         }));
  EXPECT_EQ(0, Send("Replaces", "").GetMember("_returnCode").AsInt());
}

TEST_F(MessageHandlerTest, DataThatIsEmptyOrNotJsonReachesTheOperationAsNoObject) {
  Seen seen;
  Handler().SetOperation("Probe", Probe(seen, 0));
  Send("Probe", "");
  EXPECT_TRUE(seen.inputIsNull);
  Send("Probe", "{");
  // After a failed parse only the absence of members is checked, not whether the value is null.
  EXPECT_EQ(0, seen.input.Size());
  EXPECT_FALSE(seen.input.HasMember("a"));
  Send("Probe", R"({"a": 1})");
  EXPECT_FALSE(seen.inputIsNull);
  EXPECT_EQ(1, seen.input.GetMember("a").AsInt());
  // Three sends, three calls: data that does not parse does not keep the operation from running.
  EXPECT_EQ(3, seen.calls);
}

TEST_F(MessageHandlerTest, TheTestingCallbackMemberNeverReachesTheOperation) {
  Seen seen;
  Handler().SetOperation("Probe", Probe(seen, 0));
  // The second member shows that just the testing callback is taken out and the rest of the object
  // stays.
  Send("Probe", R"({"_testingCallback": 1, "kept": true})");
  EXPECT_FALSE(seen.input.HasMember("_testingCallback"));
  EXPECT_TRUE(seen.input.GetMember("kept").AsBool());
}

TEST_F(MessageHandlerTest, AThrowingOperationAnswers3AndIsLogged) {
  // Brought up before the capture begins, so the log checks below look at what comes after
  // start-up.
  Handler();
  LogCapture log;
  // The return type is spelled out because a body that only throws would be deduced as void.
  Handler().SetOperation("Throws", CallbackHolder::FromStdFunction([](u64) -> int {
                           throw std::runtime_error("probe failure");
                         }));
  bool found = false;
  // The exception ends in the handler as code 3. Since found stays true, a failed operation
  // remains distinct from an unknown name, which gives 2 and false.
  EXPECT_EQ(3, Send("Throws", "{}", &found).GetMember("_returnCode").AsInt());
  EXPECT_TRUE(found);
  EXPECT_TRUE(log.Has("Throws"));
  EXPECT_TRUE(log.Has("probe failure"));
}

TEST_F(MessageHandlerTest, WhileDisabledOnlyTheFiveQueriesReachTheirOperations) {
  const char* exempt[] = {"IsZELDisabled", "GetSHA256Hash", "GetDeviceID", "GetVOQDeviceID",
                          "GetVersion"};
  // Two of these would not be found even while enabled: "isZELDisabled" differs from the exempt
  // name in its first letter, and "NoSuchMessage" has no operation. Disabled, they are rerouted
  // too and answer 8 instead of 2.
  const char* rerouted[] = {"Initialize",    "TrackEvent",    "DisableZEL",
                            "isZELDisabled", "NoSuchMessage", "GetSessionId"};
  Seen disabled;
  // Sized once and never grown: each probe holds a reference to its element, which a reallocation
  // would leave dangling.
  std::vector<Seen> queries(std::size(exempt));
  // The 8 differs from the queries' 0 and from the handler's own 2 and 3, so a reply shows which
  // operation gave it.
  Handler().SetOperation("OnDisableZEL", Probe(disabled, 8));
  for (size_t i = 0; i < std::size(exempt); ++i) {
    Handler().SetOperation(exempt[i], Probe(queries[i], 0));
  }
  ConfigurationManager::GetInstance(kSingletonGetOrCreate)->DisableZEL();
  for (size_t i = 0; i < std::size(exempt); ++i) {
    EXPECT_EQ(0, Send(exempt[i], "{}").GetMember("_returnCode").AsInt()) << exempt[i];
    EXPECT_EQ(1, queries[i].calls) << exempt[i];
  }
  for (const char* name : rerouted) {
    EXPECT_EQ(8, Send(name, R"({"kept": 1})").GetMember("_returnCode").AsInt()) << name;
    // The data goes along.
    EXPECT_EQ(1, disabled.input.GetMember("kept").AsInt()) << name;
    // The record names the operation that runs, not the message that was sent.
    EXPECT_EQ("OnDisableZEL", disabled.name);
  }
  // Six rerouted sends give exactly six calls, so none of the five exempt queries landed here as
  // well.
  EXPECT_EQ(static_cast<int>(std::size(rerouted)), disabled.calls);
}

const char* const kNotifications[] = {"NotifyZELOptInChanged", "NotifyUserUpdated",
                                      "UpdateEntitlement"};

// Asks with get-only, so the check does not itself create a manager. No manager counts as not
// registered.
bool IsRegistered(const char* name) {
  NotificationSystemManager* manager = NotificationSystemManager::GetInstance(kSingletonGetOnly);
  return manager && manager->HasCallback(NotificationSystemWrapper::FullName(name));
}

TEST_F(MessageHandlerTest, TheThreeNotificationsAreRegisteredAndAllThreeGoWithTheHandler) {
  Handler();
  for (const char* name : kNotifications) EXPECT_TRUE(IsRegistered(name)) << name;
  ZelSDKCoreMessageHandler::GetInstance(kSingletonRelease);
  handler_ = nullptr;
  for (const char* name : kNotifications) EXPECT_FALSE(IsRegistered(name)) << name;
}

// A notification as the window thread hands it over, from the process pid.
int Deliver(ZelSDKCoreMessageHandler& handler, const char* name, u32 pid) {
  const std::string full = NotificationSystemWrapper::FullName(name);
  // The pid goes into the payload as well as into senderPid below. For pid 7 the text is {"_pid":
  // 7, "user": "u"}. Both strings must live until the call returns, because the record holds bare
  // pointers into them.
  const std::string payload = "{\"_pid\": " + std::to_string(pid) + ", \"user\": \"u\"}";
  NotificationRecord record;
  record.name = full.c_str();
  record.payload = reinterpret_cast<const u8*>(payload.data());
  record.length = static_cast<u32>(payload.size());
  record.senderPid = pid;
  return handler.Notifications().HandleNotfication(record);
}

TEST_F(MessageHandlerTest, NotificationsReachTheirHandlersAndAProcessIgnoresItsOwn) {
  const u32 self = static_cast<u32>(GetCurrentPid());
  // A result of 1 marks a notification ignored as the process's own, 0 one that was handled.
  // NotifyUserUpdated is the exception: it is handled even from the own pid. self + 1 only has to
  // differ and need not be a running process.
  EXPECT_EQ(1, Deliver(Handler(), "NotifyZELOptInChanged", self));
  EXPECT_EQ(0, Deliver(Handler(), "NotifyZELOptInChanged", self + 1));
  EXPECT_EQ(0, Deliver(Handler(), "NotifyUserUpdated", self));
  EXPECT_EQ(1, Deliver(Handler(), "UpdateEntitlement", self));
  EXPECT_EQ(0, Deliver(Handler(), "UpdateEntitlement", self + 1));
}

// The access list of the machine-wide folder, kept here instead of on the platform (which does
// not keep entries under every test system).
struct FolderAcl {
  bool readable = true;
  bool writeFails = false;
  std::vector<BYTE> acl;  // empty: an empty list
  // Counts successful writes only; a refused one returns before the increment.
  int writes = 0;
};
// The seam takes plain functions, which cannot carry state, so they reach the current fixture's
// list through this pointer. They use it unchecked, so it must be set before the handler starts.
FolderAcl* g_acl = nullptr;

DWORD ReadAcl(const wchar_t*, PACL* dacl, PSECURITY_DESCRIPTOR* descriptor) {
  if (!g_acl->readable) return ERROR_ACCESS_DENIED;
  const size_t size = g_acl->acl.empty() ? sizeof(ACL) : g_acl->acl.size();
  // One LocalAlloc block serves as both list and descriptor, so freeing the descriptor frees the
  // list, as with the platform's own call.
  auto* block = static_cast<BYTE*>(LocalAlloc(LPTR, size));
  if (g_acl->acl.empty()) {
    // An empty list grants nobody access, unlike a null one, which would grant everybody
    // everything.
    InitializeAcl(reinterpret_cast<PACL>(block), sizeof(ACL), ACL_REVISION);
  } else {
    std::memcpy(block, g_acl->acl.data(), size);
  }
  *dacl = reinterpret_cast<PACL>(block);
  *descriptor = block;
  return ERROR_SUCCESS;
}

DWORD MergeAcl(ULONG count, EXPLICIT_ACCESSW* entries, PACL oldAcl, PACL* newAcl) {
  // Merging is left to the platform, so the lists under test are real ones; only reading and
  // storing are replaced.
  return SetEntriesInAclW(count, entries, oldAcl, newAcl);
}

DWORD WriteAcl(const wchar_t*, PACL dacl) {
  if (g_acl->writeFails) return ERROR_ACCESS_DENIED;
  ++g_acl->writes;
  auto* bytes = reinterpret_cast<BYTE*>(dacl);
  // Copies AclSize bytes, because the list belongs to the caller. The next ReadAcl returns this
  // copy, so a grant can be read back.
  g_acl->acl.assign(bytes, bytes + dacl->AclSize);
  g_acl->readable = true;
  return ERROR_SUCCESS;
}

// An access list with one allow entry for Authenticated Users.
std::vector<BYTE> AclGranting(DWORD mask) {
  // The whole 256 bytes become the list's AclSize, with the part behind the single entry left
  // free.
  std::vector<BYTE> acl(256);
  InitializeAcl(reinterpret_cast<PACL>(acl.data()), static_cast<DWORD>(acl.size()), ACL_REVISION);
  ScopedAllocatedSid users = GetWellKnownSid(kAccessAuthenticatedUsers);
  AddAccessAllowedAce(reinterpret_cast<PACL>(acl.data()), ACL_REVISION, mask, users.Get());
  return acl;
}

class MachineFolderTest : public MessageHandlerTest {
 protected:
  MachineFolderTest() { g_acl = &acl_; }
  ~MachineFolderTest() override { g_acl = nullptr; }
  // The base goes first, so the singletons are released while the replaced security functions and
  // acl_ are still in place.
  void TearDown() override {
    MessageHandlerTest::TearDown();
    ResetDataDirectoryForTesting();
  }
  void SetMachineWide(bool on) {
    // The override comes before the reset, so the data directory is worked out anew under the new
    // account setting.
    SetServiceAccountOverrideForTesting(on ? 1 : 0);
    ResetDataDirectoryForTesting();
  }

  FolderAcl acl_;
  ScopedSeam<PathSecurityApi> security_{&SetPathSecurityApiForTesting,
                                        PathSecurityApi{&ReadAcl, &MergeAcl, &WriteAcl}};
  ScopedSeam<int> serviceAccount_{&SetServiceAccountOverrideForTesting, 0};
};

TEST_F(MachineFolderTest, StartUpGrantsDeleteToAuthenticatedUsersWhereItIsMissing) {
  Handler();
  // The list starts empty, so start-up has to add the grant. It does so although the override is
  // 0, that is, per user.
  EXPECT_EQ(1, acl_.writes);
  EXPECT_EQ(0x10000, GetAuthenticatedUsersAccess(GetMachineDataDirectory()) & 0x10000);
  // Reads back the list stored by the first write, finds the delete bit and succeeds without
  // writing.
  EXPECT_TRUE(ZelSDKCoreMessageHandler::SetDeletePermissionForAuthenticatedUsers());
  EXPECT_EQ(1, acl_.writes) << "an existing grant is not written again";
}

TEST_F(MachineFolderTest, TheFolderTestDecidesOnlyWhileTheLibraryWorksMachineWide) {
  // Start-up writes a grant of its own, so it must be over before a case sets up its list.
  Handler();
  // The first and last rows differ only in machineWide, yet only the last is disabled. An entry
  // that lacks delete disables even though a write would succeed, while a missing entry is
  // repaired by the grant.
  struct Case {
    const char* what;
    bool machineWide;
    bool readable;
    DWORD mask;  // 0: no entry for the group
    bool grantSticks;
    bool disabled;
  } cases[] = {
      {"per user: never read", false, false, 0, false, false},
      {"delete granted", true, true, 0x10000 | GENERIC_READ, true, false},
      {"entry without delete", true, true, GENERIC_READ, true, true},
      {"no entry, the grant adds it", true, true, 0, true, false},
      {"unreadable and the grant fails", true, false, 0, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetMachineWide(c.machineWide);
    // All three are set anew for each case, since a grant in an earlier case changes the stored
    // list and its readability.
    acl_.readable = c.readable;
    acl_.writeFails = !c.grantSticks;
    acl_.acl = c.mask ? AclGranting(c.mask) : std::vector<BYTE>();
    EXPECT_EQ(c.disabled, ZelSDKCoreMessageHandler::IsDisableToSaveInProgramData());
    // Asked second, so in the case without an entry it sees the list the call above has already
    // extended.
    EXPECT_EQ(c.disabled, Handler().IsDisabled("Initialize"));
    // GetVersion is one of the exempt queries, so it stays enabled even in the disabled cases.
    EXPECT_FALSE(Handler().IsDisabled("GetVersion"));
  }
}

}  // namespace
}  // namespace zel::test
