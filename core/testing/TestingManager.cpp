#include "core/testing/TestingManager.h"

#include <exception>

#include "core/testing/TestingCallbackAddress.h"
#include "core/testing/TestingFiles.h"
#include "foundation/Guard.h"
#include "foundation/Log.h"
#include "foundation/ScopedLock.h"
#include "foundation/SingletonManager.h"
#include "foundation/SystemHelpers.h"
#include "foundation/TextConversion.h"
#include "foundation/TextUtils.h"
#include "policy/Product.h"
#include "foundation/ResultCodes.h"

namespace zel {

namespace {

std::atomic<u64> g_testingModeFlags{0};
thread_local JsonValue* t_captureTarget = nullptr;

// Command numbers of the task manager that the hooks tell apart.
enum : i32 {
  kCmdInitialize = 1,
  kCmdUnInitialize = 2,
  kCmdIsCollectionEnabled = 3,
  kCmdTrackEvent = 4,
  kCmdOnCrash = 7,
  kCmdActiveIdleUploadDurationReached = 11,
  kCmdUpdateLiData = 16,
  kCmdSetDADialogShown = 17,
  kCmdSetOptedIn = 18,
  kCmdTrackAPI = 24,
};

// Commands whose tasks a testing callback may cover; every other command, and an unknown
// number, gives 8. IsCollectionEnabled passes here and is refused once the callback flag is known.
bool IsCallbackCandidate(i32 command) {
  switch (command) {
    case kCmdInitialize:
    case kCmdUnInitialize:
    case kCmdTrackEvent:
    case kCmdOnCrash:
    case kCmdActiveIdleUploadDurationReached:
    case kCmdUpdateLiData:
    case kCmdSetDADialogShown:
    case kCmdSetOptedIn:
    case kCmdTrackAPI:
    case kCmdIsCollectionEnabled:
      return true;
    default:
      return false;
  }
}

// The flags of the table, in its order, with their defaults.
struct FlagDefault {
  const char* name;
  bool value;
};
const FlagDefault kFlagDefaults[] = {
    {"Testing_EnableCallback", false},         {"Testing_EnableCallback_JsonUser", false},
    {"Testing_EnableWhitelistDownload", true}, {"Testing_EnableUpload", true},
    {"Testing_WhitelistFolder", false},        {"Testing_BlockOptin", false},
};

// Appends {"data", "extra"} to the "_callbackData" array of the reply that userData points at.
int CollectIntoReply(const JsonValue& data, void* userData, const JsonValue& extra) {
  auto* reply = static_cast<JsonValue*>(userData);
  if (!reply) return 0;
  JsonValue item;
  item["data"] = data;
  item["extra"] = extra;
  JsonValue& list = (*reply)["_callbackData"];
  list[list.Size()] = item;
  return 0;
}

// A hexadecimal pointer text that names an executable address of this process, else null.
void* CallbackAddress(const JsonValue& text, const char* what) {
  u64 value = 0;
  TryParseUInt64(text.AsString(), value);
  if (value == 0) return nullptr;
  if (!IsExecutableModuleAddress(value)) {
    ZEL_LOG(kLogError, "TestingManager::SetTestingCallback: %s %s is not code of a loaded module; ignored",
            what, text.AsString().c_str());
    return nullptr;
  }
  return reinterpret_cast<void*>(static_cast<uintptr_t>(value));
}

void* PointerValue(const JsonValue& text) {
  u64 value = 0;
  TryParseUInt64(text.AsString(), value);
  return reinterpret_cast<void*>(static_cast<uintptr_t>(value));
}

FilePath WithSuffix(const FilePath& path, const std::string& suffix) {
  if (suffix.empty()) return path;
  std::wstring extension = GetExtension(path);
  std::wstring value = path.Value();
  value.insert(value.size() - extension.size(), Utf8ToWString(suffix));
  return FilePath(value);
}

bool ReadNonEmptyText(const FilePath& path, std::string& text) {
  // The client service may still be writing: up to 100 ms for text to appear.
  for (int waited = 0;; waited += 10) {
    if (GetTestingFileApi().readText(path, text) && !text.empty()) return true;
    if (waited >= 100) return false;
    SleepMs(10);
  }
}

// One delivery of a test file, or of the data queued for key, to the entry's callback.
int DeliverTestFile(const TestingEntry& entry, const FilePath& path, const std::string& key,
                    const std::string& suffix) {
  FilePath file = path.IsEmpty() ? path : WithSuffix(path, suffix);
  JsonValue data;
  JsonValue extra;
  TestingManager* manager = TestingManager::GetInstance(kSingletonGetOnly);
  JsonValue item;
  if (manager && manager->TakeTestingData(key, item)) {
    extra = item;
    if (item.HasMember("data")) {
      data = item.GetMember("data");
      extra.RemoveMember("data");
    } else {
      data = item;
    }
  } else if (!file.IsEmpty() && PathExists(file)) {
    std::string text;
    ReadNonEmptyText(file, text);
    data.Parse(text);
  } else if (!suffix.empty()) {
    return 0;  // no retry file and nothing queued: this retry is not delivered
  }
  std::string dataText = data.ToText().ToString();
  extra["_file"] = file.ToUtf8();
  std::string stem = GetFileName(file).GetStem().ToUtf8();
  ZEL_LOG(kLogDev, "Testing callback calling callback: %s, file: %s, data: %s\r\nextraParam: %s",
          key.c_str(), stem.c_str(), dataText.c_str(), extra.ToText().ToString().c_str());
  auto threw = [&](const char* where, const char* what) noexcept {
    ZEL_LOG(kLogError, "%s: exception caught in the testing callback for %s: %s", where,
            key.c_str(), what ? what : "unknown exception");
  };
  int result = RunGuardedOrReporting("TestingManager::DeliverTestFile", -1, threw, [&] {
    if (!entry.raw) {
      return reinterpret_cast<TestingJsonCallback>(entry.callback)(data, entry.userData, extra);
    }
    extra["_callbackOrg"] = entry.callbackOrg;
    std::string extraText = extra.ToText().ToString();
    return reinterpret_cast<TestingTextCallback>(entry.callback)(dataText.c_str(), entry.userData,
                                                                 extraText.c_str());
  });
  if (!file.IsEmpty() && PathExists(file)) GetTestingFileApi().deleteFile(file);
  return result;
}

int DeliverTestFiles(const TestingEntry& entry, const std::string& key, const std::string& file,
                     const wchar_t* extension, int retries) {
  // "_file" comes with the task: only a plain name becomes a file to read and delete.
  FilePath path;
  if (IsPlainFileName(file)) {
    FilePath folder = AppendPath(GetTestingFileApi().dataDirectory(), L"TEST_JSON");
    path = AppendPath(folder, ReplaceExtension(FilePath(file), extension));
  } else if (!file.empty()) {
    ZEL_LOG(kLogError, "TestingManager: test file name refused: %s", file.c_str());
  }
  int result = DeliverTestFile(entry, path, key, "");
  for (int retry = 1; retry <= retries; ++retry) {
    result = DeliverTestFile(entry, path, key, "_" + std::to_string(retry));
  }
  return result;
}

}  // namespace

TestingManager::~TestingManager() { t_captureTarget = nullptr; }

TestingManager* TestingManager::GetInstance(int mode) {
  return GetSingletonInstance<TestingManager>(mode, kTestingManagerSingleton);
}

std::string TestingProductKey(const JsonValue& productMembers) {
  // Product is a view that may write; the key only reads, so a copy keeps the caller's const.
  JsonValue copy = productMembers;
  return Product(&copy).GetKey().ToString();
}

TestingEntry* TestingManager::FindEntryKey(const std::string& key) {
  auto it = entries_.find(key);
  if (it == entries_.end()) it = entries_.find("");
  return it == entries_.end() ? nullptr : &it->second;
}

void TestingManager::RemoveIfEmpty(const std::string& productId) {
  auto it = entries_.find(productId);
  if (it != entries_.end() && it->second.IsEmpty()) entries_.erase(it);
}

bool TestingManager::HasEntries() {
  ScopedLock guard(lock_);
  return !entries_.empty();
}

bool TestingManager::CopyEntry(const std::string& key, TestingEntry& entry) {
  ScopedLock guard(lock_);
  TestingEntry* found = FindEntryKey(key);
  if (!found) return false;
  entry = *found;
  entry.output = nullptr;  // the copy never writes into a running scope
  return true;
}

int TestingManager::SetTestingFlags(const JsonValue& flags) {
  return RunGuardedOr("TestingManager::SetTestingFlags", kResultInvalidArgs, [&]() -> int {
    if (flags.IsNull() || flags.Size() == 0) return kResultInvalidArgs;
    JsonValue copy = flags;
    copy.RemoveMember("_sdk_api_version");
    if (copy.HasMember("Testing_BlockOptin")) {
      TestingModeFlags(TMF_BlockingOptin, copy.GetMember("Testing_BlockOptin").AsBool() ? 1 : 2);
      copy.RemoveMember("Testing_BlockOptin");
      if (copy.Size() == 0) return kResultOk;
    }
    for (const FlagDefault& flag : kFlagDefaults) {
      if (copy.GetMember(flag.name).AsBool() == flag.value) copy.RemoveMember(flag.name);
    }
    std::string productId = copy.GetMember("product_id").AsString();
    copy.RemoveMember("product_id");
    // Nothing to store and nothing stored before: no manager is made for it.
    TestingManager* manager = GetInstance(copy.Size() > 0 ? kSingletonGetOrCreate
                                                          : kSingletonGetOnly);
    if (!manager) return kResultOk;
    ScopedLock guard(manager->lock_);
    manager->entries_[productId].flags = copy.Size() > 0 ? copy : JsonValue();
    manager->RemoveIfEmpty(productId);
    return kResultOk;
  });
}

int TestingManager::SetTestingCallback(const JsonValue& input) {
  return RunGuardedOr("TestingManager::SetTestingCallback", kResultInvalidArgs, [&]() -> int {
    if (input.IsNull() || input.Size() == 0) return kResultInvalidArgs;
    TestingEntry update;
    if (input.HasMember("_rawCallback")) {
      update.callback = CallbackAddress(input.GetMember("_rawCallback"), "_rawCallback");
      update.raw = true;
      update.callbackOrg = input.GetMember("_callbackOrg").AsString();
    } else {
      update.callback = CallbackAddress(input.GetMember("callback"), "callback");
    }
    update.userData = PointerValue(input.GetMember("pUserData"));
    std::string productId = input.GetMember("product_id").AsString();
    TestingManager* manager =
        GetInstance(update.callback ? kSingletonGetOrCreate : kSingletonGetOnly);
    if (!manager) return kResultOk;
    ScopedLock guard(manager->lock_);
    TestingEntry& entry = manager->entries_[productId];
    entry.callback = update.callback;
    entry.userData = update.userData;
    entry.raw = update.raw;
    entry.callbackOrg = update.callbackOrg;
    manager->RemoveIfEmpty(productId);
    return kResultOk;
  });
}

int PrepareTestingCallback(i32 command, const JsonValue& params, TestingEntry& entry) {
  entry = TestingEntry();
  TestingManager* manager = TestingManager::GetInstance(kSingletonGetOnly);
  if (!manager || !manager->HasEntries()) return 2;
  if (!IsCallbackCandidate(command)) return 8;
  manager->CopyEntry(TestingProductKey(params), entry);
  if (!entry.flags.GetMember("Testing_EnableCallback").AsBool()) return 2;
  if (command == kCmdIsCollectionEnabled) return 8;
  if (!entry.callback && t_captureTarget) {
    entry.callback = reinterpret_cast<void*>(&CollectIntoReply);
    entry.userData = t_captureTarget;
    entry.raw = false;
  }
  return entry.callback ? 0 : 1;
}

int TestingManager::PrepareTask(Task& task, bool wait) {
  return RunGuardedOr("TestingManager::PrepareTask", 2, [&]() -> int {
    const i32 command = task.Number();
    JsonValue& params = task.params;
    if (wait) params["_callback"] = "WaitDone";
    TestingEntry entry;
    int result = PrepareTestingCallback(command, params, entry);
    if (!entry.HasFlags()) return 2;
    params["_testingFlags"] = entry.flags;
    if (result == 0) {
      params["_callback"] = "TestingCallbackDone";
      params["_callback_done"] = "WaitDone";
    }
    return result;
  });
}

int TestingManager::RunTestingCallback(const Task& task) {
  return RunGuardedOr("TestingManager::RunTestingCallback", 2, [&]() -> int {
    const i32 command = task.Number();
    const JsonValue& params = task.params;
    TestingEntry entry;
    int result = PrepareTestingCallback(command, params, entry);
    t_captureTarget = nullptr;
    if (result != 0) return result;
    std::string key = TestingProductKey(params);
    std::string file = params.GetMember("_file").AsString();
    std::string name = params.GetMember("_command").AsString();
    ZEL_LOG(kLogDev, "Testing callback start: %s - %s, file: %s", name.c_str(), key.c_str(),
            file.c_str());
    if (entry.flags.GetMember("Testing_EnableCallback_JsonUser").AsBool()) {
      DeliverTestFiles(entry, key, file, L".json.user", 0);
    }
    int retries = command == kCmdInitialize ? 3
                  : (command == kCmdUnInitialize || command == kCmdOnCrash) ? 2
                                                                             : 0;
    result = DeliverTestFiles(entry, key, file, L".json", retries);
    ZEL_LOG(kLogDev, "Testing callback end: %s, file: %s", key.c_str(), file.c_str());
    return result;
  });
}

int TestingManager::CaptureOutput(JsonValue& input, JsonValue& reply) {
  if (!input.HasMember("_testingCallback")) return kResultInvalidArgs;
  input.RemoveMember("_testingCallback");
  TestingManager* manager = GetInstance(kSingletonGetOnly);
  t_captureTarget = manager && manager->HasEntries() ? &reply : nullptr;
  return t_captureTarget ? kResultOk : kResultInvalidArgs;
}

JsonValue* TestingManager::GetCaptureTarget() { return t_captureTarget; }

void TestingManager::SetCaptureTarget(JsonValue* target) { t_captureTarget = target; }

void TestingManager::AttachOutput(const std::string& key, JsonValue* output) {
  ScopedLock guard(lock_);
  if (TestingEntry* entry = FindEntryKey(key)) entry->output = output;
}

void TestingManager::DetachOutput(const JsonValue* output) {
  ScopedLock guard(lock_);
  for (auto& [id, entry] : entries_) {
    if (entry.output == output) entry.output = nullptr;
  }
}

bool TestingManager::AddTestingData(const std::string& key, const JsonValue& data) {
  {
    ScopedLock guard(lock_);
    TestingEntry* entry = FindEntryKey(key);
    if (entry && entry->output) {
      JsonValue& list = *entry->output;
      list[list.Size()] = data;
      return true;
    }
  }
  ZEL_LOG(kLogWarn, "TestingManager::AddTestingData: No output data pointer set for product id: %s",
          key.c_str());
  return false;
}

bool TestingManager::TakeTestingData(const std::string& key, JsonValue& item) {
  ScopedLock guard(lock_);
  TestingEntry* entry = FindEntryKey(key);
  if (!entry || !entry->output || entry->output->Size() == 0) return false;
  item = entry->output->At(0);
  entry->output->RemoveFirst();
  return true;
}

int TestingManager::AddCallbackTestingData(const JsonValue& reply) {
  return RunGuardedOr("TestingManager::AddCallbackTestingData", 2, [&]() -> int {
    TestingManager* manager = GetInstance(kSingletonGetOnly);
    bool added = false;
    if (manager) {
      const JsonValue& product = reply.HasMember("data") ? reply.GetMember("data") : reply;
      added = manager->AddTestingData(TestingProductKey(product), reply);
    }
    ZEL_LOG(kLogDebug, "TestingManager::AddCallbackTestingData: %s", added ? "success" : "not added");
    return added ? 0 : 2;
  });
}

int TestingManager::AddEventAsTestingData(const JsonValue& event) {
  const JsonValue& flags = event.GetMember("_testingFlags");
  if (!flags.GetMember("Testing_EnableCallback").AsBool() ||
      !flags.GetMember("Testing_EnableCallback_JsonUser").AsBool()) {
    return 2;
  }
  return AddCallbackTestingData(event);
}

bool TestingManager::IsTesting() {
  if (g_testingModeFlags.load() != 0) return true;
  TestingManager* manager = GetInstance(kSingletonGetOnly);
  return manager && manager->HasEntries();
}

u64 TestingManager::TestingModeFlags(u64 value, int op) {
  switch (op) {
    case 0: {
      u64 word = g_testingModeFlags.load();
      return value == 0 ? word : (word & value);
    }
    case 1:
      return g_testingModeFlags.fetch_or(value) | value;
    case 2:
      return g_testingModeFlags.fetch_and(~value) & ~value;
    case 3:
      g_testingModeFlags.store(value);
      return value;
    default:
      return g_testingModeFlags.load();
  }
}

JsonValue GetTestingFlags(const JsonValue& json) { return json.GetMember("_testingFlags"); }

bool IsTestingWhitelistDownloadEnabled(const JsonValue& flags) {
  if (flags.IsNull() || !flags.HasMember("Testing_EnableWhitelistDownload")) return true;
  return flags.GetMember("Testing_EnableWhitelistDownload").AsBool();
}

std::string GetTestingWhitelistFolder(const JsonValue& flags) {
  return flags.GetMember("Testing_WhitelistFolder").GetString().ToString();
}

bool IsTestingWhitelistFolderChanged(const JsonValue& flags, const std::string& folder) {
  std::string configured = GetTestingWhitelistFolder(flags);
  return !configured.empty() && configured != folder;
}

FilePath GetTestJsonPath(const FilePath& eventFilePath) {
  FilePath name = GetFileName(eventFilePath);
  if (!IsPlainFileName(name.ToUtf8())) return FilePath();
  FilePath base;
  if (IsRelativePath(eventFilePath)) {
    base = GetTestingFileApi().dataDirectory();
  } else {
    base = GetParentPath(eventFilePath);
    FilePath walk = eventFilePath;
    for (int level = 0; level < 5; ++level) {
      walk = GetParentPath(walk);
      if (walk.IsEmpty()) break;
      if (ToLower(GetFileName(walk).Value()) == L"zelsdk") {
        base = walk;
        break;
      }
    }
  }
  return AppendPath(AppendPath(base, L"TEST_JSON"), ReplaceExtension(name, L"rep"));
}

}  // namespace zel
