// The library's own client channel against the stand-in service, whose frame codec is written
// separately: a misreading of the wire format shared by both sides of the library shows here.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "ipc/IpcInterface.h"
#include "tests/support/TempDir.h"
#include "tests/tools/StandInProcess.h"

namespace zel::test {
namespace {

using nlohmann::json;

std::mutex g_lock;
std::condition_variable g_arrived;
std::vector<std::string> g_messages;

void OnMessage(const char* text, const char** reply, std::int32_t id) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_messages.push_back(text ? text : "");
  g_arrived.notify_all();
}

bool WaitForMessages(size_t count) {
  std::unique_lock<std::mutex> guard(g_lock);
  return g_arrived.wait_for(guard, std::chrono::seconds(3),
                            [&] { return g_messages.size() >= count; });
}

TEST(ClientServiceWithLibraryChannel, PayloadsArriveIntactAndAnswersComeBack) {
  TempDir temp;
  StandInService service(temp.path(), json::object());
  ASSERT_TRUE(service.Start());
  ASSERT_TRUE(service.WaitUntilReady());
  g_messages.clear();

  std::int32_t id = 0;
  ASSERT_TRUE(ipc::IpcCreateChannel(&id, service.channel().c_str(), 1));
  ipc::IpcSetTimeout(3, id);
  ipc::IpcCallbacks callbacks = {nullptr, nullptr, &OnMessage};
  void* listener = ipc::IpcRegisterCallbacks(&callbacks, id);
  ASSERT_TRUE(ipc::IpcConnect(id));

  // Texts that stress the frame: the delimiter, non-ASCII bytes, a 100 KB payload.
  json first = {{"_ipc_ack", "ack|with|bars"}, {"text", "caf\xC3\xA9 | 0000049|000|"}};
  json big = {{"_callback", "WaitDone"}, {"blob", std::string(100 * 1024, 'x')}};
  ASSERT_TRUE(ipc::IpcSend(first.dump(4).c_str(), id));
  ASSERT_TRUE(ipc::IpcSend(big.dump().c_str(), id));
  ASSERT_TRUE(WaitForMessages(2));
  {
    std::lock_guard<std::mutex> guard(g_lock);
    EXPECT_EQ("ack|with|bars", g_messages[0]);
    EXPECT_EQ(json({{"_callback", "WaitDone"}}), json::parse(g_messages[1]));
  }
  ASSERT_TRUE(Eventually([&] { return service.RecordedPayloads().size() == 2; }));
  EXPECT_EQ(first.dump(4), service.RecordedPayloads()[0]);
  EXPECT_EQ(big.dump(), service.RecordedPayloads()[1]);

  ipc::IpcUnregisterCallbacks(listener, id);
  ipc::IpcDestroyChannel(id);
  ipc::IpcShutdown();
}

}  // namespace
}  // namespace zel::test
