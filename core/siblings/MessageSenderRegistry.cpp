#include "core/siblings/MessageSenderRegistry.h"

#include "core/siblings/LibraryMessageSenderZELSDKCore.h"
#include "core/siblings/LibraryMessageSenderZELSDKWrapper.h"
#include "foundation/ScopedLock.h"
#include "platform/DataDirectory.h"
#include "foundation/ResultCodes.h"

namespace zel {

namespace {

constexpr const char* kCoreModule = "ZelSDKCore";
constexpr const char* kBeaconCoreModule = "BeaconCore";

enum class Folder { kNone, kSdkBin, kOssivoBin, kBeaconBin, kData };

struct KnownModule {
  const char* name;
  const wchar_t* file;
  const char* suffix;
  Folder alternative;
  Folder config;
};

// "ZelSDKCore" has its own class; the others are wrapped senders.
constexpr KnownModule kModules[] = {
    {kCoreModule, L"ZelSDKCore.dll", "_ZelSDKCore", Folder::kSdkBin, Folder::kData},
    {"ZelSDKUI", L"ZelSDKUI.dll", "_ZelSDKUI", Folder::kSdkBin, Folder::kData},
    {"ROZK", L"ROZK.dll", "_ROZK", Folder::kOssivoBin, Folder::kData},
    {"KOSUI", L"KOSUI.dll", "_KOSUI", Folder::kBeaconBin, Folder::kData},
    {kBeaconCoreModule, L"BeaconCore.dll", "_BeaconCore", Folder::kBeaconBin, Folder::kNone},
};

const KnownModule* FindKnownModule(const std::string& name) {
  for (const KnownModule& module : kModules) {
    if (name == module.name) return &module;
  }
  return nullptr;
}

FilePath FolderOf(Folder folder) {
  switch (folder) {
    case Folder::kSdkBin:
      return GetSdkBinDirectory(nullptr);
    case Folder::kOssivoBin:
      return GetOssivoSdkBinDirectory();
    case Folder::kBeaconBin:
      return GetBeaconClientBinDirectory();
    case Folder::kData:
      return GetDataDirectory(nullptr);
    case Folder::kNone:
      break;
  }
  return FilePath();
}

}  // namespace

MessageSenderRegistry& MessageSenderRegistry::Instance() {
  static MessageSenderRegistry registry;
  return registry;
}

MessageSenderRegistry::~MessageSenderRegistry() {
  // Runs as this library is detached, under the loader lock, when the siblings may be detached
  // already: nothing of them is called here. Teardown let them go while they were still there.
  for (auto& entry : senders_) entry.second->Abandon();
}

std::shared_ptr<LibraryMessageSender> MessageSenderRegistry::CreateMessageSender(const std::string& module) {
  const KnownModule* known = FindKnownModule(module);
  if (!known) return nullptr;
  if (module == kCoreModule) return std::make_shared<LibraryMessageSenderZELSDKCore>();
  return std::make_shared<LibraryMessageSenderZELSDKWrapper>(FilePath(known->file), known->suffix);
}

void MessageSenderRegistry::SetSenderSearchFolders(const std::string& module, LibraryMessageSender& sender) {
  const KnownModule* known = FindKnownModule(module);
  if (!known || sender.IsLoaded()) return;
  sender.SetAlternativeDirectory(FolderOf(known->alternative));
  sender.SetConfigFolder(FolderOf(known->config));
}

std::shared_ptr<LibraryMessageSender> MessageSenderRegistry::GetMessageSender(const std::string& module) {
  ScopedLock guard(lock_);
  auto found = senders_.find(module);
  if (found == senders_.end()) {
    std::shared_ptr<LibraryMessageSender> created = CreateMessageSender(module);
    if (!created) return nullptr;
    found = senders_.emplace(module, std::move(created)).first;
  }
  SetSenderSearchFolders(module, *found->second);
  return found->second;
}

std::shared_ptr<LibraryMessageSender> MessageSenderRegistry::FindMessageSender(const std::string& module) {
  {
    ScopedLock guard(lock_);
    if (std::shared_ptr<LibraryMessageSender> sender = GetMessageSender(module)) return sender;
  }
  static const std::shared_ptr<LibraryMessageSender> none =
      std::make_shared<LibraryMessageSender>(FilePath(), std::string("_"));
  return none;
}

std::shared_ptr<LibraryMessageSender> MessageSenderRegistry::GetBeaconCoreSender() {
  return GetMessageSender(kBeaconCoreModule);
}

int MessageSenderRegistry::Send(const std::string& module, const std::string& message, JsonValue& object) {
  ScopedLock guard(lock_);
  std::shared_ptr<LibraryMessageSender> sender = GetMessageSender(module);
  if (!sender) return kResultNoHandler;
  return sender->SendMessage(message, object, object);
}

int MessageSenderRegistry::SendProductMessage(const std::string& destinationSessionId, const JsonValue& object) {
  JsonValue copy(object);
  copy["dst_session_id"] = destinationSessionId;
  JsonValue reply;
  // Held for the whole message, as for routed ones: another thread may be loading the sender
  // or letting it go meanwhile.
  ScopedLock guard(lock_);
  return GetBeaconCoreSender()->SendMessage("SendProductMessage", copy, reply);
}

void MessageSenderRegistry::Teardown(bool processTerminating) {
  ScopedLock guard(lock_);
  for (auto& entry : senders_) {
    if (processTerminating) {
      entry.second->Abandon();
    } else {
      entry.second->UnloadLibrary();
    }
  }
  senders_.clear();
}

int SendToModule(const std::string& name, JsonValue& object) {
  const size_t dot = name.find('.');
  if (dot == std::string::npos) return MessageSenderRegistry::Instance().Send(kCoreModule, name, object);
  return MessageSenderRegistry::Instance().Send(name.substr(0, dot), name.substr(dot + 1), object);
}

int SendProductMessage(const std::string& destinationSessionId, const JsonValue& object) {
  return MessageSenderRegistry::Instance().SendProductMessage(destinationSessionId, object);
}

}  // namespace zel
