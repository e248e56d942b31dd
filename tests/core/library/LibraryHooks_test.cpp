// The message handler installs what the rooms below reach up through, before its first
// message: the task queue's operations and its own sink.
#include <gtest/gtest.h>

#include <string>

#include "core/common/MessageSink.h"
#include "core/common/TaskQueue.h"
#include "core/library/ZelSDKCoreMessageHandler.h"
#include "foundation/SingletonManager.h"
#include "tests/policy/DataFolderScope.h"
#include "tests/support/ScopedSeam.h"
#include "tests/support/TempDir.h"

namespace zel::test {
namespace {

class LibraryHooks : public ::testing::Test {
 protected:
  void TearDown() override { SingletonManager::GetManager(kSingletonRelease); }

  TempDir temp_;
  DataFolderScope data_{temp_.path()};
};

TEST_F(LibraryHooks, TheHandlerInstallsBothTables) {
  ScopedSeam<const TaskQueueHooks*> noQueue(&SetTaskQueueHooks, nullptr);
  ScopedSeam<const MessageSink*> noSink(&SetMessageSink, nullptr);
  ZelSDKCoreMessageHandler::GetInstance(kSingletonRelease);
  const TaskQueueHooks* inertQueue = SetTaskQueueHooks(nullptr);
  const MessageSink* inertSink = SetMessageSink(nullptr);

  ZelSDKCoreMessageHandler* handler = ZelSDKCoreMessageHandler::GetInstance(kSingletonGetOrCreate);
  ASSERT_NE(nullptr, handler);
  const TaskQueueHooks* queue = SetTaskQueueHooks(nullptr);
  const MessageSink* sink = SetMessageSink(nullptr);
  EXPECT_NE(inertQueue, queue);
  EXPECT_NE(inertSink, sink);
  SetTaskQueueHooks(queue);
  SetMessageSink(sink);

  // Through the sink a message reaches the handler as a host's would.
  std::string reply;
  ASSERT_TRUE(SinkProcessMessage("IsOptedIn", "{}", reply));
  EXPECT_NE(std::string::npos, reply.find("_returnCode")) << reply;
  std::string unknown;
  EXPECT_FALSE(SinkProcessMessage("NoSuchMessage", "{}", unknown));
}

}  // namespace
}  // namespace zel::test
