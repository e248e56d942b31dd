/*
 * Decides how the service answers a frame and which files it writes. FromJson turns a control
 * document into settings, and the constructor copies their consent part into a document that later
 * events edit. OnFrame, called from the session threads, holds one lock while it counts and
 * records the frame, applies the frame limits, and then queues replies in a Reaction or writes
 * files through HandleConsent and HandleTesting. Sending is left to the caller, so a delay here is
 * just a number stored with the reply.
 */
#include "ServiceBehaviour.h"

#include <algorithm>
#include <cctype>

namespace zelcs {

using nlohmann::json;

namespace {

// On a value that is not an object, find yields end(), so callers may pass array elements of any
// kind and get an empty string.
std::string Text(const json& value, const char* key) {
  auto it = value.find(key);
  return it != value.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool Truthy(const json& value, const char* key) {
  auto it = value.find(key);
  if (it == value.end() || it->is_null()) return false;
  if (it->is_boolean()) return it->get<bool>();
  if (it->is_number()) return it->get<double>() != 0.0;
  // Any non-empty string counts as true, even "false" or "0".
  if (it->is_string()) return !it->get<std::string>().empty();
  return !it->empty();
}

std::string Dump(const json& value) {
  // Invalid UTF-8 is replaced instead of raising an exception, so a frame with arbitrary bytes can
  // still be recorded.
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

json DefaultPreferences() {
  json entries = json::array();
  for (const char* id : {"TOLV_PUD_CONTRACTUAL_NECESSITY_DESKTOP",
                         "TOLV_PUD_OPTIMIZATION_IMPROVEMENT_DESKTOP",
                         "TOLV_PUD_GO_TO_MARKET_DESKTOP"}) {
    // optIn stays null until an event supplies a value.
    entries.push_back({{"consentId", id}, {"optIn", nullptr}});
  }
  return entries;
}

json DefaultCopy(const std::string& locale) {
  json copies = json::array();
  int order = 1;
  for (const char* id : {"TOLV_PUD_CONTRACTUAL_NECESSITY_DESKTOP",
                         "TOLV_PUD_OPTIMIZATION_IMPROVEMENT_DESKTOP",
                         "TOLV_PUD_GO_TO_MARKET_DESKTOP"}) {
    copies.push_back({{"consentId", id},
                      {"consentName", std::string("Stand-in option ") + std::to_string(order)},
                      {"consentText", std::string("Stand-in text of ") + id},
                      {"order", order}});
    ++order;
  }
  return {{"title", "Stand-in consent (" + locale + ")"},
          {"subtitle", "Stand-in subtitle"},
          {"richText", "Stand-in introduction<br/>"},
          {"okButtonText", "OK"},
          {"selectAllText", "Select all"},
          {"copies", copies},
          {"locale", locale}};
}

}  // namespace

// A key that is absent or of the wrong type leaves the default untouched, so a partial control
// document works.
ServiceSettings ServiceSettings::FromJson(const json& control) {
  ServiceSettings s;
  if (!control.is_object()) {
    s.preferences = DefaultPreferences();
    return s;
  }
  auto text = [&](const char* key, std::string& out) {
    if (control.contains(key) && control[key].is_string()) out = control[key].get<std::string>();
  };
  auto number = [&](const char* key, int& out) {
    // Fractions are accepted and cut: 2.9 becomes 2.
    if (control.contains(key) && control[key].is_number()) out = control[key].get<int>();
  };
  auto flag = [&](const char* key, bool& out) {
    if (control.contains(key) && control[key].is_boolean()) out = control[key].get<bool>();
  };
  text("channel", s.channel);
  flag("noPipe", s.noPipe);
  flag("verifyClient", s.verifyClient);
  text("ack", s.ack);
  number("ackDelayMs", s.ackDelayMs);
  text("waitReply", s.waitReply);
  number("waitReplyDelayMs", s.waitReplyDelayMs);
  text("testingReply", s.testingReply);
  if (control.contains("testFileSuffixes") && control["testFileSuffixes"].is_array()) {
    // A supplied array replaces the default list instead of extending it; an empty array leaves no
    // suffixes.
    s.testFileSuffixes.clear();
    for (const auto& suffix : control["testFileSuffixes"]) {
      if (suffix.is_string()) s.testFileSuffixes.push_back(suffix.get<std::string>());
    }
  }
  flag("testFileUser", s.testFileUser);
  number("disconnectAfterFrames", s.disconnectAfterFrames);
  number("stopReadingAfterFrames", s.stopReadingAfterFrames);
  number("exitAfterFrames", s.exitAfterFrames);
  text("consent", s.consent);
  text("userId", s.userId);
  s.preferences = control.contains("preferences") && control["preferences"].is_array()
                      ? control["preferences"]
                      : DefaultPreferences();
  flag("userActionRequired", s.userActionRequired);
  flag("fetchConsentCopy", s.fetchConsentCopy);
  if (control.contains("consentCopies") && control["consentCopies"].is_object()) {
    s.consentCopies = control["consentCopies"];
  }
  number("lifetimeMs", s.lifetimeMs);
  flag("answerRequests", s.answerRequests);
  flag("recordBeforeRead", s.recordBeforeRead);
  return s;
}

// Puts the first word in lower case and the later ones in upper case, joined by hyphens:
// "zh_hans-cn" becomes "zh-HANS-CN". Repeated separators add nothing, and input without any word
// gives "en".
std::string NormalizeLocaleName(const std::string& locale) {
  std::string out;
  std::string word;
  bool first = true;
  auto flush = [&]() {
    if (word.empty()) return;
    std::transform(word.begin(), word.end(), word.begin(), [&](unsigned char c) {
      return static_cast<char>(first ? std::tolower(c) : std::toupper(c));
    });
    if (!out.empty()) out += '-';
    out += word;
    word.clear();
    first = false;
  };
  for (char c : locale) {
    if (c == '_' || c == '-') {
      flush();
    } else {
      word += c;
    }
  }
  flush();
  return out.empty() ? "en" : out;
}

std::wstring ReplyFilePathFor(const std::wstring& eventFilePath, const std::wstring& dataFolder) {
  std::wstring name = FileNameOf(eventFilePath);
  size_t dot = name.find_last_of(L'.');
  // The last extension alone is replaced: "a.b.json" becomes "a.b.rep".
  name = (dot == std::wstring::npos ? name : name.substr(0, dot)) + L".rep";
  bool relative = eventFilePath.size() < 2 ||
                  !(eventFilePath[1] == L':' || (eventFilePath[0] == L'\\' &&
                                                 eventFilePath[1] == L'\\'));
  std::wstring base;
  if (relative) {
    base = dataFolder;
  } else {
    base = ParentFolder(eventFilePath);
    std::wstring walk = eventFilePath;
    // Climbs at most five folders, ignoring case. For "C:\x\ZelSdk\in\e.json" the first step finds
    // "in", the second "ZelSdk", so the result is "C:\x\ZelSdk\TEST_JSON\e.rep". Without a match
    // the file's own folder stays the base.
    for (int level = 0; level < 5 && !walk.empty(); ++level) {
      walk = ParentFolder(walk);
      std::wstring leaf = FileNameOf(walk);
      std::transform(leaf.begin(), leaf.end(), leaf.begin(), ::towupper);
      if (leaf == L"ZELSDK") {
        base = walk;
        break;
      }
    }
  }
  return Join(Join(base, L"TEST_JSON"), name);
}

ServiceBehaviour::ServiceBehaviour(ServiceSettings settings, std::wstring dataFolder,
                                   LineLog& record, LineLog& log)
    : settings_(std::move(settings)), dataFolder_(std::move(dataFolder)), record_(record),
      log_(log) {
  // Connections share this document, so a change made over one shows in files written for another.
  consentDocument_ = {{"preferences", settings_.preferences},
                      {"userActionRequired", settings_.userActionRequired}};
}

Reaction ServiceBehaviour::OnFrame(const Frame& frame, int frameOfConnection) {
  // Sessions share the counter, the consent document and the generator in NewFrameId, which has no
  // lock of its own.
  std::lock_guard<std::mutex> guard(lock_);
  Reaction reaction;
  ++totalFrames_;
  // Recording comes before the limits, so the frame that triggers an exit or a disconnect is still
  // on record.
  record_.Append(Dump({{"n", totalFrames_}, {"type", frame.type}, {"id", frame.id},
                       {"payload", frame.payload}}));

  // This limit counts frames across connections, unlike the two below: with 3, two frames on one
  // connection and one on another reach it. Zero or less turns it off.
  if (settings_.exitAfterFrames > 0 && totalFrames_ >= settings_.exitAfterFrames) {
    reaction.after = Reaction::After::Exit;
    return reaction;
  }
  if (settings_.disconnectAfterFrames > 0 &&
      frameOfConnection >= settings_.disconnectAfterFrames) {
    reaction.after = Reaction::After::Disconnect;
    return reaction;
  }
  if (settings_.stopReadingAfterFrames > 0 &&
      frameOfConnection >= settings_.stopReadingAfterFrames) {
    // There is no return here: the frame that reaches the limit is still answered.
    reaction.after = Reaction::After::StopReading;
  }

  // With exceptions off, bad JSON yields a discarded value. That is not an object, so handling
  // ends at the check below, after any reply to a type 1 frame.
  json event = json::parse(frame.payload, nullptr, false);
  if (frame.type == 1 && settings_.answerRequests) {
    // The reply reuses the id of the request, so the two can be matched.
    reaction.sends.push_back({0, {2, frame.id, Dump({{"_returnCode", 0}})}});
  }
  if (!event.is_object()) return reaction;

  // The acknowledgement confirms receipt; the work the event asks for follows it.
  std::string ack = Text(event, "_ipc_ack");
  // Text gives an empty string for a missing field too; this test tells the cases apart, so an
  // empty string is still acknowledged.
  if (event.contains("_ipc_ack") && event["_ipc_ack"].is_string()) {
    if (settings_.ack == "now") {
      reaction.sends.push_back({0, {0, NewFrameId(), ack}});
    } else if (settings_.ack == "late") {
      reaction.sends.push_back({settings_.ackDelayMs, {0, NewFrameId(), ack}});
    }
  }
  if (settings_.consent == "write") HandleConsent(event);
  HandleTesting(event, reaction);
  return reaction;
}

void ServiceBehaviour::HandleConsent(const json& event) {
  std::string command = Text(event, "_command");
  if (command != "SyncUserConsent" && command != "SetDADialogShown" && command != "SetOptedIn") {
    return;
  }
  // A reference, not a copy: the edits below must last beyond this event.
  json& cached = consentDocument_["preferences"];
  if (command == "SetOptedIn" || command == "SetDADialogShown") {
    if (event.contains("preferences") && event["preferences"].is_array()) {
      for (const auto& wanted : event["preferences"]) {
        std::string id = Text(wanted, "consentId");
        for (auto& entry : cached) {
          // Ids without a matching entry are ignored and nothing is added; when an id appears
          // twice in the event, its last value stands.
          if (!id.empty() && Text(entry, "consentId") == id && wanted.contains("optIn")) {
            entry["optIn"] = wanted["optIn"];
          }
        }
      }
    }
    if (event.contains("OptIN") && event["OptIN"].is_boolean()) {
      // This runs after the entry-by-entry changes, so a boolean OptIN overrides them all.
      for (auto& entry : cached) entry["optIn"] = event["OptIN"];
    }
    if (command == "SetDADialogShown" && event.contains("DialogShown")) {
      consentDocument_["userActionRequired"] = !Truthy(event, "DialogShown");
    }
  }
  // SyncUserConsent arrives here without changing the document and just has the files written
  // again.
  WriteConsentFiles();
  if (command == "SyncUserConsent" && Truthy(event, "_fetchConsentCopy") &&
      settings_.fetchConsentCopy) {
    WriteConsentCopy(Text(event, "locale"));
  }
}

void ServiceBehaviour::WriteConsentFiles() {
  // Written before the user id is checked, so it is attempted even when the consent file is
  // refused.
  WriteFileAtomic(Join(dataFolder_, L"ui.json"), Dump({{"user_id", settings_.userId}}));
  std::string user = settings_.userId.empty() ? "UnNamed" : settings_.userId;
  if (!IsPlainFileName(user + ".json")) {
    log_.Append("consent file refused for user id " + Dump(settings_.userId));
    return;
  }
  WriteFileAtomic(Join(Join(dataFolder_, L"UserConsent"), Widen(user + ".json")),
                  consentDocument_.dump(4));
}

void ServiceBehaviour::WriteConsentCopy(const std::string& locale) {
  std::string name = NormalizeLocaleName(locale);
  if (!IsPlainFileName(name + ".json")) {
    log_.Append("consent copy refused for locale " + Dump(locale));
    return;
  }
  // The lookup uses the normalised name: a request for "de_de" finds a copy stored under "de-DE".
  json copy = settings_.consentCopies.contains(name) ? settings_.consentCopies[name]
                                                     : DefaultCopy(name);
  WriteFileAtomic(Join(Join(dataFolder_, L"UserConsent"), Widen(name + ".json")), copy.dump(4));
}

std::wstring ServiceBehaviour::TestJsonFolder() const {
  return Join(dataFolder_, L"TEST_JSON");
}

void ServiceBehaviour::HandleTesting(const json& event, Reaction& reaction) {
  std::string callback = Text(event, "_callback");
  if (callback == "TestingCallbackDone") {
    if (settings_.testingReply == "message") {
      SendCallback("TestingCallbackDone", 0, event, reaction);
    } else if (settings_.testingReply == "files") {
      std::string file = Text(event, "_file");
      // The library names test files after "_file" with its extension replaced.
      std::string stem = file.substr(0, file.find_last_of('.'));
      if (!IsPlainFileName(file + ".json")) {
        log_.Append("test files refused for _file " + Dump(file));
      } else {
        for (const auto& suffix : settings_.testFileSuffixes) {
          if (!suffix.empty() && !IsPlainFileName(suffix)) continue;
          // With _file "job.json" and suffix "_a" the name is "job_a.json"; an empty suffix gives
          // "job.json".
          WriteFileAtomic(Join(TestJsonFolder(), Widen(stem + suffix + ".json")), event.dump(4));
        }
        if (settings_.testFileUser) {
          WriteFileAtomic(Join(TestJsonFolder(), Widen(stem + ".json.user")), event.dump(4));
        }
      }
    }
    // Going on with this name lets one event ask for the test reply and for WaitDone as well.
    callback = Text(event, "_callback_done");
  }
  if (callback != "WaitDone") return;
  if (settings_.waitReply == "message") {
    SendCallback("WaitDone", settings_.waitReplyDelayMs, event, reaction);
  } else if (settings_.waitReply == "file") {
    WriteReplyFile(event);
  }
}

void ServiceBehaviour::SendCallback(const std::string& name, int delayMs, const json& event,
                                    Reaction& reaction) {
  json message = {{"_callback", name}};
  if (name == "TestingCallbackDone") message["data"] = event;
  reaction.sends.push_back({delayMs, {0, NewFrameId(), message.dump(4)}});
}

void ServiceBehaviour::WriteReplyFile(const json& event) {
  std::wstring fallback;
  std::string file = Text(event, "_file");
  // Otherwise fallback stays empty, which further down leads to a refusal unless the event's full
  // path is accepted.
  if (IsPlainFileName(file + ".json.rep")) {
    fallback = Join(TestJsonFolder(), Widen(file + ".json.rep"));
  }
  std::wstring eventPath = Widen(Text(event, "_fileFullPath"));
  std::wstring path = eventPath.empty() ? fallback : ReplyFilePathFor(eventPath, dataFolder_);
  // The service writes only inside its own data folder, whatever path the event names.
  std::wstring lowerPath = path;
  // The trailing backslash keeps "C:\Data2\x" from matching the folder "C:\Data".
  std::wstring lowerData = dataFolder_ + L"\\";
  std::transform(lowerPath.begin(), lowerPath.end(), lowerPath.begin(), ::towlower);
  std::transform(lowerData.begin(), lowerData.end(), lowerData.begin(), ::towlower);
  bool inside = lowerPath.compare(0, lowerData.size(), lowerData) == 0 &&
                lowerPath.find(L"\\..") == std::wstring::npos &&
                IsPlainFileName(Narrow(FileNameOf(path)));
  // A rejected path is not the end: the name built from _file is tried in its place.
  if (!inside) path = fallback;
  if (path.empty()) {
    log_.Append("reply file refused for " + Dump(Text(event, "_fileFullPath")) + " " + Dump(file));
    return;
  }
  WriteFileAtomic(path, Dump({{"_callback", "WaitDone"}}));
}

}  // namespace zelcs
