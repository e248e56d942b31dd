#pragma once

#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "FrameCodec.h"
#include "ServiceFiles.h"

namespace zelcs {

// What the stand-in does, read from its control file (every member optional).
struct ServiceSettings {
  std::string channel = "zel_sdk_ipc_channel";
  bool noPipe = false;           // never create the pipe
  bool verifyClient = true;      // refuse clients whose process user is not ours
  std::string ack = "now";       // "now", "late" or "never" for "_ipc_ack"
  int ackDelayMs = 4000;         // for "late"
  std::string waitReply = "message";  // "message", "file" (TEST_JSON .rep) or "none"
  int waitReplyDelayMs = 0;
  std::string testingReply = "message";  // "message", "files" (TEST_JSON) or "none"
  std::vector<std::string> testFileSuffixes = {""};
  bool testFileUser = false;     // also write the ".json.user" test file
  int disconnectAfterFrames = 0; // per connection; 0 = never
  int stopReadingAfterFrames = 0;  // per connection
  int exitAfterFrames = 0;       // for the whole process, abrupt (no "Closing")
  std::string consent = "write"; // "write" or "none"
  std::string userId = "standin-user";
  nlohmann::json preferences;    // initial consent entries
  bool userActionRequired = true;
  bool fetchConsentCopy = true;  // write the locale copy asked for with "_fetchConsentCopy"
  nlohmann::json consentCopies = nlohmann::json::object();  // locale -> dialog copy
  int lifetimeMs = 120000;       // safety net: a forgotten stand-in ends by itself
  bool answerRequests = true;    // answer type-1 frames with a type-2 reply
  // Record each frame from a peek before reading it: with the pipe's zero-size buffer the
  // client's write completes only when the frame is read, so a frame the client counts as
  // written is always in the record, even when this process is killed in between.
  bool recordBeforeRead = false;

  static ServiceSettings FromJson(const nlohmann::json& control);
};

struct Outgoing {
  int delayMs = 0;
  Frame frame;
};

struct Reaction {
  enum class After { Nothing, Disconnect, StopReading, Exit };
  std::vector<Outgoing> sends;
  After after = After::Nothing;
};

// The reactions to received frames, and the files the service writes for them. Shared by
// every connection; one frame is handled at a time.
class ServiceBehaviour {
 public:
  ServiceBehaviour(ServiceSettings settings, std::wstring dataFolder, LineLog& record,
                   LineLog& log);

  Reaction OnFrame(const Frame& frame, int frameOfConnection);
  const ServiceSettings& settings() const { return settings_; }

 private:
  void HandleConsent(const nlohmann::json& event);
  void WriteConsentFiles();
  void WriteConsentCopy(const std::string& locale);
  void HandleTesting(const nlohmann::json& event, Reaction& reaction);
  void SendCallback(const std::string& name, int delayMs, const nlohmann::json& event,
                    Reaction& reaction);
  void WriteReplyFile(const nlohmann::json& event);
  std::wstring TestJsonFolder() const;

  ServiceSettings settings_;
  std::wstring dataFolder_;
  LineLog& record_;
  LineLog& log_;
  std::mutex lock_;
  int totalFrames_ = 0;
  nlohmann::json consentDocument_;
};

// en_us -> en-US; an empty locale is "en".
std::string NormalizeLocaleName(const std::string& locale);

// The reply file of an event: walk up from its event file to a folder named ZELSDK (at most
// five levels) and use its TEST_JSON, else the event file's own folder; the name is the event
// file's with its last extension replaced by "rep".
std::wstring ReplyFilePathFor(const std::wstring& eventFilePath, const std::wstring& dataFolder);

}  // namespace zelcs
