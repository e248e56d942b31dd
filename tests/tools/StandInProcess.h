#pragma once

#include <windows.h>

#include <cstdio>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <sddl.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "foundation/ScopedHandle.h"
#include "tests/support/TempDir.h"

namespace zel::test {

// Runs ZELClientService.exe (the stand-in) with a data folder of the test's own and ends it
// by its process when the object goes away.
class StandInService {
 public:
  // dataFolder gets the control file; the service is given dataFolder\JSON as its central
  // folder. The channel is unique per object unless the control names one.
  StandInService(const std::wstring& dataFolder, nlohmann::json control);
  ~StandInService();

  bool Start(const std::wstring& extraArgs = L"");
  // Sets the stop event and waits for a clean exit; false when it did not end in time.
  bool Stop(DWORD timeoutMs = 5000);
  // Also true when no process is held, and then exitCode is left untouched. A successful wait
  // drops the process handle, so the exit code can be fetched only once.
  bool WaitForExit(DWORD timeoutMs, DWORD* exitCode = nullptr);
  // Waits until CS.json names this process.
  bool WaitUntilReady(DWORD timeoutMs = 10000);

  DWORD pid() const { return pid_; }
  const std::string& channel() const { return channel_; }
  std::string PipeName() const;
  std::wstring File(const std::wstring& name) const { return dataFolder_ + L"\\" + name; }
  // The "payload" of every line of cs_received.jsonl, in order.
  std::vector<std::string> RecordedPayloads() const;

 private:
  std::wstring dataFolder_;
  nlohmann::json control_;
  std::string channel_;
  // Empty before Start and again once an exit has been seen; Stop, WaitForExit and the destructor
  // take that as "nothing to end".
  ScopedKernelHandle process_;
  DWORD pid_ = 0;
};

// A pipe client written from the wire format alone: overlapped, every wait bounded.
class RawPipeClient {
 public:
  RawPipeClient() = default;
  bool Connect(const std::string& pipeName, DWORD timeoutMs = 5000);
  DWORD lastError() const { return lastError_; }
  bool SendFrame(int type, const std::string& id, const std::string& payload,
                 DWORD timeoutMs = 2000);
  bool SendBytes(const std::string& bytes, DWORD timeoutMs = 2000);
  // Reads one pipe message and splits it into type, id and payload.
  bool ReadFrame(int& type, std::string& id, std::string& payload, DWORD timeoutMs = 2000);

 private:
  ScopedFileHandle pipe_;
  ScopedKernelHandle readEvent_;
  ScopedKernelHandle writeEvent_;
  // Set on failure and not cleared on success, so it means something only after a call that
  // returned false.
  DWORD lastError_ = 0;
};

// The stand-in's build, in a folder of its own below the test exes.
inline std::wstring StandInServicePath() {
  return ExeDirectory() + L"\\client_service\\ZELClientService.exe";
}

std::string TestFrameId(int n);
std::string ReadText(const std::wstring& path);
nlohmann::json ReadJsonFile(const std::wstring& path);
bool PathExists(const std::wstring& path);
// Polls until the predicate holds or the time is over.
template <typename Predicate>
bool Eventually(Predicate predicate, DWORD timeoutMs = 3000) {
  // The deadline is checked only after the predicate has failed, so it is tried at least once even
  // with a timeout of 0.
  ULONGLONG end = GetTickCount64() + timeoutMs;
  while (!predicate()) {
    if (GetTickCount64() > end) return false;
    Sleep(10);
  }
  return true;
}

// Implementation, inline so that any test folder can use the stand-in.




namespace standin_detail {

inline std::string OwnSid() {
  ScopedKernelHandle token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.Receive())) return {};
  DWORD size = 0;
  // A SID varies in length, so this first call is meant to fail and only reports the size needed.
  GetTokenInformation(token.Get(), TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  if (size == 0 || !GetTokenInformation(token.Get(), TokenUser, buffer.data(), size, &size)) {
    return {};
  }
  char* text = nullptr;
  if (!ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) {
    return {};
  }
  // The system allocated the text; it is released on return, after the result string has been
  // built from it.
  ScopedLocalMemory owner(text);
  return text;
}

}  // namespace standin_detail

// Makes an id of exactly 36 characters, the width of the frame's id field: for 1, eighteen letters
// A, seventeen zeros and "1".
inline std::string TestFrameId(int n) {
  std::string counter = std::to_string(n);
  return std::string(18, 'A') + std::string(18 - counter.size(), '0') + counter;
}

inline std::string ReadText(const std::wstring& path) {
  std::ifstream in(std::filesystem::path(path), std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline nlohmann::json ReadJsonFile(const std::wstring& path) {
  // Parsing without exceptions turns absent or half-written text into a discarded value, which is
  // not an object, so pollers just try again.
  return nlohmann::json::parse(ReadText(path), nullptr, false);
}

inline bool PathExists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

inline StandInService::StandInService(const std::wstring& dataFolder, nlohmann::json control)
    : dataFolder_(dataFolder), control_(std::move(control)) {
  static std::atomic<int> counter{0};
  if (!control_.is_object()) control_ = nlohmann::json::object();
  // The service reads its channel from the control file and PipeName builds on the same value, so
  // both sides agree. In process 1234 the first unnamed channel is "zel_cs_test_1234_0".
  if (!control_.contains("channel")) {
    control_["channel"] = "zel_cs_test_" + std::to_string(GetCurrentProcessId()) + "_" +
                          std::to_string(counter.fetch_add(1));
  }
  channel_ = control_["channel"].get<std::string>();
}

inline StandInService::~StandInService() {
  if (!process_) return;
  // Tries the stop event first and ends the process by force only if that fails. TerminateProcess
  // does not wait, so the wait below gives the process time to let go of its files before the test
  // removes the folder.
  if (!Stop(3000)) TerminateProcess(process_.Get(), 1);
  WaitForSingleObject(process_.Get(), 3000);
}

inline std::string StandInService::PipeName() const {
  return "\\\\.\\pipe\\tolv_" + channel_ + "_" + standin_detail::OwnSid();
}

inline bool StandInService::Start(const std::wstring& extraArgs) {
  std::error_code ec;
  std::filesystem::create_directories(dataFolder_, ec);
  // The settings must be on disk before the process starts; the temporary stream is closed by the
  // end of this statement.
  std::ofstream(std::filesystem::path(dataFolder_ + L"\\cs_control.json")) << control_.dump(2);
  std::wstring exe = StandInServicePath();
  std::wstring command = L"\"" + exe + L"\" -f \"" + dataFolder_ + L"\\JSON\" " + extraArgs;
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info = {};
  // Under a heavily loaded wineserver a start can fail transiently; say why and try again.
  bool started = false;
  for (int attempt = 0; attempt < 3 && !started; ++attempt) {
    // CreateProcessW may write to the command line, so it gets the string's own mutable buffer.
    started = CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                             nullptr, nullptr, &startup, &info) != FALSE;
    if (!started) {
      std::fprintf(stderr, "starting the stand-in service failed: error %lu\n", GetLastError());
      Sleep(200);
    }
  }
  if (!started) return false;
  ScopedKernelHandle thread(info.hThread);
  process_.Reset(info.hProcess);
  pid_ = info.dwProcessId;
  return true;
}

inline bool StandInService::WaitUntilReady(DWORD timeoutMs) {
  return Eventually(
      [&] {
        nlohmann::json cs = ReadJsonFile(File(L"CS.json"));
        // The folder may still hold the status of an earlier process, so the file counts only when
        // it names this one.
        return cs.is_object() && cs.value("pid", 0u) == pid_;
      },
      timeoutMs);
}

inline bool StandInService::Stop(DWORD timeoutMs) {
  if (!process_) return true;
  std::wstring name = L"Local\\ZELClientServiceStop_" + std::to_wstring(pid_);
  ScopedKernelHandle stop(OpenEventW(EVENT_MODIFY_STATE, FALSE, name.c_str()));
  // An event that cannot be opened is no failure in itself, as the process may already be ending;
  // the wait decides.
  if (stop) SetEvent(stop.Get());
  return WaitForExit(timeoutMs);
}

inline bool StandInService::WaitForExit(DWORD timeoutMs, DWORD* exitCode) {
  if (!process_) return true;
  // On a timeout the handle is kept, so a later call or the destructor can still end the process.
  if (WaitForSingleObject(process_.Get(), timeoutMs) != WAIT_OBJECT_0) return false;
  DWORD code = 0;
  GetExitCodeProcess(process_.Get(), &code);
  if (exitCode) *exitCode = code;
  process_.Reset();
  return true;
}

inline std::vector<std::string> StandInService::RecordedPayloads() const {
  std::vector<std::string> payloads;
  std::istringstream lines(ReadText(File(L"cs_received.jsonl")));
  std::string line;
  while (std::getline(lines, line)) {
    nlohmann::json record = nlohmann::json::parse(line, nullptr, false);
    // A line that does not parse, such as one still being written, is skipped, and a later call
    // picks it up.
    if (record.is_object()) payloads.push_back(record.value("payload", ""));
  }
  return payloads;
}

inline bool RawPipeClient::Connect(const std::string& pipeName, DWORD timeoutMs) {
  readEvent_.Reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  writeEvent_.Reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  ULONGLONG end = GetTickCount64() + timeoutMs;
  do {
    // The service may not have created its pipe yet, so any failure is retried until the time is
    // over. SECURITY_ANONYMOUS keeps the server from learning or using the client's identity.
    pipe_.Reset(CreateFileA(pipeName.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                            OPEN_EXISTING,
                            FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_ANONYMOUS,
                            nullptr));
    if (pipe_) {
      // A client end opens in byte mode. ReadFrame needs message mode, where a read stops at the
      // end of a message and reports ERROR_MORE_DATA when more of it is left.
      DWORD mode = PIPE_READMODE_MESSAGE;
      SetNamedPipeHandleState(pipe_.Get(), &mode, nullptr, nullptr);
      return true;
    }
    lastError_ = GetLastError();
    Sleep(10);
  } while (GetTickCount64() < end);
  return false;
}

inline bool RawPipeClient::SendBytes(const std::string& bytes, DWORD timeoutMs) {
  OVERLAPPED overlapped = {};
  overlapped.hEvent = writeEvent_.Get();
  DWORD written = 0;
  if (!WriteFile(pipe_.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), nullptr,
                 &overlapped) &&
      GetLastError() != ERROR_IO_PENDING) {
    lastError_ = GetLastError();
    return false;
  }
  if (WaitForSingleObject(writeEvent_.Get(), timeoutMs) != WAIT_OBJECT_0) {
    CancelIo(pipe_.Get());
    // The cancelled write still refers to the OVERLAPPED on this stack frame, so the function
    // waits for it to finish before returning. ReadFrame does the same.
    GetOverlappedResult(pipe_.Get(), &overlapped, &written, TRUE);
    lastError_ = WAIT_TIMEOUT;
    return false;
  }
  bool ok = GetOverlappedResult(pipe_.Get(), &overlapped, &written, FALSE) != FALSE;
  if (!ok) lastError_ = GetLastError();
  return ok && written == bytes.size();
}

inline bool RawPipeClient::SendFrame(int type, const std::string& id, const std::string& payload,
                              DWORD timeoutMs) {
  // The length covers the whole frame: 7 digits, 3 for the type, 36 for the id and three bars make
  // 49. The payload "{}" thus gives "0000051|000|", the id, a bar and "{}". The total must fit in
  // seven digits and the id must have 36 characters.
  std::string length = std::to_string(49 + payload.size());
  std::string typeText = std::to_string(type);
  std::string frame = std::string(7 - length.size(), '0') + length + "|" +
                      std::string(3 - typeText.size(), '0') + typeText + "|" + id + "|" + payload;
  return SendBytes(frame, timeoutMs);
}

inline bool RawPipeClient::ReadFrame(int& type, std::string& id, std::string& payload,
                              DWORD timeoutMs) {
  std::string message;
  std::vector<char> buffer(65536);
  for (;;) {
    OVERLAPPED overlapped = {};
    overlapped.hEvent = readEvent_.Get();
    DWORD got = 0;
    // ERROR_MORE_DATA means that the buffer was filled by part of a message, so it goes on to the
    // code below like a pending read.
    if (!ReadFile(pipe_.Get(), buffer.data(), static_cast<DWORD>(buffer.size()), nullptr,
                  &overlapped) &&
        GetLastError() != ERROR_IO_PENDING && GetLastError() != ERROR_MORE_DATA) {
      lastError_ = GetLastError();
      return false;
    }
    // The limit applies to each piece, so a message longer than the 64 KB buffer may take longer
    // in all.
    if (WaitForSingleObject(readEvent_.Get(), timeoutMs) != WAIT_OBJECT_0) {
      CancelIo(pipe_.Get());
      GetOverlappedResult(pipe_.Get(), &overlapped, &got, TRUE);
      lastError_ = WAIT_TIMEOUT;
      return false;
    }
    bool ok = GetOverlappedResult(pipe_.Get(), &overlapped, &got, FALSE) != FALSE;
    message.append(buffer.data(), got);
    if (ok) break;
    if (GetLastError() != ERROR_MORE_DATA) {
      lastError_ = GetLastError();
      return false;
    }
  }
  // The size is checked before the bars are looked up, and the length field must match what
  // arrived. The outputs are set only after this, so a rejected message leaves them as they were.
  if (message.size() < 49 || message[7] != '|' || message[11] != '|' || message[48] != '|' ||
      std::stoul(message.substr(0, 7)) != message.size()) {
    lastError_ = ERROR_INVALID_DATA;
    return false;
  }
  type = std::stoi(message.substr(8, 3));
  id = message.substr(12, 36);
  payload = message.substr(49);
  return true;
}

}  // namespace zel::test
