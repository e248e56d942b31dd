#include "ipc/ReceiverWin.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "foundation/TextConversion.h"
#include "tests/ipc/IpcTestSupport.h"
#include "tests/support/ScopedSeam.h"
#include "tests/support/TempDir.h"

namespace zel::ipc {
namespace {

using test::LogRecorder;
using test::WaitFor;

// Keeps a copy of everything it is told. The callbacks run on receiver threads while the test
// thread polls, so each access takes lock_, and the getters return copies that stay valid while
// more messages arrive.
class RecordingListener : public ReceiveReactor {
 public:
  // Copies out of the batch and leaves it unchanged. batches_ grows by one per call, not per
  // message, which lets the burst test see that messages were grouped.
  void OnMessages(std::vector<Message>& batch) override {
    std::lock_guard<std::mutex> guard(lock_);
    for (const Message& m : batch) messages_.push_back(m);
    ++batches_;
  }
  void Disconnected(u32 errorCode) override {
    std::lock_guard<std::mutex> guard(lock_);
    errors_.push_back(errorCode);
  }
  std::vector<Message> Messages() {
    std::lock_guard<std::mutex> guard(lock_);
    return messages_;
  }
  std::vector<u32> Errors() {
    std::lock_guard<std::mutex> guard(lock_);
    return errors_;
  }
  int Batches() {
    std::lock_guard<std::mutex> guard(lock_);
    return batches_;
  }

 private:
  std::mutex lock_;
  std::vector<Message> messages_;
  std::vector<u32> errors_;
  int batches_ = 0;
};

// A receiver reading the server end of an in-process pipe; the test writes the client end.
struct ReceiverFixture {
  // Init is left to the test, so a test can delete or lock the lock file, or fill the pipe, before
  // the first read. The listeners have default member initializers and therefore exist before this
  // body registers them.
  explicit ReceiverFixture(const std::string& name = "receiver_test",
                           i32 bufferSize = Receiver::kDefaultBufferSize)
      : pipes(test::MakePipePair()) {
    receiver = std::make_shared<ReceiverWin>(pipes.server.Get(), name, bufferSize);
    receiver->AddReactor(first);
    receiver->AddReactor(second);
  }
  // Both calls come before any member is destroyed, so the threads have stopped when the pipe
  // handles close. This also runs when an ASSERT leaves the test early, and for receivers that
  // were never started with Init.
  ~ReceiverFixture() {
    receiver->Finish();
    receiver->Join();
  }
  bool Write(const std::string& bytes) { return test::WriteAll(pipes.client.Get(), bytes); }

  // Declared first and so destroyed last: the receiver gets only the raw server handle, while the
  // pair here keeps hold of it.
  test::PipePair pipes;
  std::shared_ptr<RecordingListener> first = std::make_shared<RecordingListener>();
  std::shared_ptr<RecordingListener> second = std::make_shared<RecordingListener>();
  std::shared_ptr<ReceiverWin> receiver;
};

Message Make(const std::string& payload) {
  Message m;
  m.SetContent(payload);
  return m;
}

// The receiver's lock file as another process opens it to lock it.
ScopedFileHandle OpenLockFileAsOther(const ReceiverWin& receiver) {
  // OPEN_EXISTING makes this fail unless the receiver has already created the file. The wide
  // sharing flags let this handle coexist with others open on the same file.
  return ScopedFileHandle(CreateFileW(receiver.LockFilePath().c_str(), GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

// A zeroed OVERLAPPED starts the range at offset 0, and MAXDWORD in both length halves stretches
// it past any real file size, so even an empty file can be locked. Without
// LOCKFILE_FAIL_IMMEDIATELY in flags the call blocks until the range is free; with it, a busy
// range returns false.
bool LockWhole(HANDLE file, DWORD flags) {
  OVERLAPPED range{};
  return LockFileEx(file, flags, 0, MAXDWORD, MAXDWORD, &range) != 0;
}

// Windows unlocks only a range that matches the locked one exactly, so offset and length must stay
// the same as in LockWhole.
bool UnlockWhole(HANDLE file) {
  OVERLAPPED range{};
  return UnlockFileEx(file, 0, MAXDWORD, MAXDWORD, &range) != 0;
}

// Two frames go out in a single write, so the receiver has to split them. Waiting on the second
// listener and then reading the first relies on listeners being served in the order they were
// added.
TEST(ReceiverWin, DeliversFramesToEveryListenerInOrder) {
  ReceiverFixture f;
  ASSERT_TRUE(f.receiver->Init());
  Message a = Make("one"), b = Make("two");
  ASSERT_TRUE(f.Write(a.ToString() + b.ToString()));
  ASSERT_TRUE(WaitFor([&] { return f.second->Messages().size() == 2; }));
  auto got = f.first->Messages();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_TRUE(got[0] == a);
  EXPECT_TRUE(got[1] == b);
}

TEST(ReceiverWin, FrameSplitOverTwoReads) {
  ReceiverFixture f;
  ASSERT_TRUE(f.receiver->Init());
  std::string frame = Make("split across two pipe messages").ToString();
  ASSERT_TRUE(f.Write(frame.substr(0, 20)));
  // The receiver has taken the half frame off the pipe; then, bounded on purpose, a short
  // while in which nothing may be delivered.
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard<std::mutex> guard(PipeReadMutex());
    DWORD available = 1;
    return PeekNamedPipe(f.pipes.server.Get(), nullptr, 0, nullptr, &available, nullptr) &&
           available == 0;
  }));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(f.first->Messages().empty());
  ASSERT_TRUE(f.Write(frame.substr(20)));
  ASSERT_TRUE(WaitFor([&] { return f.first->Messages().size() == 1; }));
  EXPECT_EQ(f.first->Messages()[0].GetContent(), "split across two pipe messages");
}

TEST(ReceiverWin, MessageLargerThanTheBufferArrivesWhole) {
  ReceiverFixture f("small_buffer", 64);
  ASSERT_TRUE(f.receiver->Init());
  // The payload is 1000 + 4 = 1004 bytes against a buffer size of 64, so it has to be put together
  // from many pieces. The "|end" tail makes a cut at the end visible.
  std::string payload(1000, 'L');
  payload += "|end";
  Message big = Make(payload);
  ASSERT_TRUE(f.Write(big.ToString()));
  ASSERT_TRUE(WaitFor([&] { return f.first->Messages().size() == 1; }));
  EXPECT_EQ(f.first->Messages()[0].GetContent(), payload);
}

TEST(ReceiverWin, NulInsideAFrameKeepsTheFollowingFrames) {
  ReceiverFixture f;
  ASSERT_TRUE(f.receiver->Init());
  // The NUL is appended by hand because a plain literal would end at it. The payload is 6 + 1 + 5
  // = 12 bytes, and code that treated the data as a C string would lose "after" and the next
  // frame.
  std::string withNul("before", 6);
  withNul.push_back('\0');
  withNul += "after";
  Message a = Make(withNul), b = Make("next frame");
  ASSERT_TRUE(f.Write(a.ToString() + b.ToString()));
  ASSERT_TRUE(WaitFor([&] { return f.first->Messages().size() == 2; }));
  EXPECT_EQ(f.first->Messages()[0].GetContent(), withNul);
  EXPECT_EQ(f.first->Messages()[1].GetContent(), "next frame");
}

TEST(ReceiverWin, WriterClosingAfterTwoFramesIsReportedToEveryListener) {
  LogRecorder log;
  ReceiverFixture f("closing_peer");
  ASSERT_TRUE(f.receiver->Init());
  ASSERT_TRUE(f.Write(Make("1").ToString()));
  ASSERT_TRUE(f.Write(Make("2").ToString()));
  // Closes the writing end while frames may still be unread. Both must be delivered even so, and
  // each listener must get exactly one error, 109 (ERROR_BROKEN_PIPE). The two waits are separate,
  // so the test does not depend on whether the error or the last message comes first.
  f.pipes.client.Reset();
  ASSERT_TRUE(WaitFor([&] { return !f.second->Errors().empty(); }));
  ASSERT_TRUE(WaitFor([&] { return f.second->Messages().size() == 2; }));
  EXPECT_EQ(f.first->Errors(), std::vector<u32>{109});
  EXPECT_EQ(f.second->Errors(), std::vector<u32>{109});
  EXPECT_TRUE(log.Has("Error", "ReceiverWin::Exec: channel disconnected. channel_id: closing_peer"));
}

TEST(ReceiverWin, InvalidHandleLogsOnceAndDispatcherWaitsForFinish) {
  LogRecorder log;
  auto receiver = std::make_shared<ReceiverWin>(InvalidPipeHandle(), "no_pipe");
  // Init succeeds even without a usable pipe; the bad handle shows up only in the log, written
  // from Exec. SenderWin differs: its Init returns false for such a handle.
  ASSERT_TRUE(receiver->Init());
  ASSERT_TRUE(WaitFor([&] { return log.Has("Error", "ReceiverWin::Exec: invalid handle. channel_id: no_pipe"); }));
  auto start = std::chrono::steady_clock::now();
  receiver->Finish();
  receiver->Join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
  EXPECT_EQ(log.Count("Error", "ReceiverWin::Exec: invalid handle."), 1);
}

TEST(ReceiverWin, DeletedLockFileStillDeliversWithAFatalLine) {
  LogRecorder log;
  ReceiverFixture f("deleted_lock");
  // The constructor has already created the file, otherwise this delete would fail. Removing it
  // before Init means the very first read finds no lock file.
  ASSERT_TRUE(DeleteFileW(f.receiver->LockFilePath().c_str()));
  ASSERT_TRUE(f.receiver->Init());
  ASSERT_TRUE(f.Write(Make("still here").ToString()));
  ASSERT_TRUE(WaitFor([&] { return f.first->Messages().size() == 1; }));
  EXPECT_EQ(log.Count("Fatal", "ReceiverWin::Read: interprocess exception thrown. details: "), 1);
  // One read only: the fallback never reads a second time.
  EXPECT_EQ(log.Count("Error", "ReceiverWin::Read: ReadFile failed"), 0);
}

// A receiver whose unlock fails after every read.
class FailingUnlockReceiver : public ReceiverWin {
 public:
  using ReceiverWin::ReceiverWin;
  // Atomic because the reading thread increments it while the test thread loads it.
  std::atomic<int> unlocks{0};

 protected:
  // The real unlock runs first so that the file does not stay locked for the next read.
  // SetLastError comes after it because the real call may change the error code, and the expected
  // log line ends in 158, the value of ERROR_NOT_LOCKED.
  bool Unlock(HANDLE file) override {
    unlocks.fetch_add(1);
    ReceiverWin::Unlock(file);
    SetLastError(ERROR_NOT_LOCKED);
    return false;
  }
};

// Built by hand because ReceiverFixture creates a plain ReceiverWin. The data is already in memory
// when the unlock fails, so it must be delivered once, and the next message must still get
// through. One fatal line is expected for each failed unlock.
TEST(ReceiverWin, FailedUnlockAfterTheReadDoesNotReadAgain) {
  LogRecorder log;
  auto pipes = test::MakePipePair();
  auto receiver = std::make_shared<FailingUnlockReceiver>(pipes.server.Get(), "failing_unlock");
  auto listener = std::make_shared<RecordingListener>();
  receiver->AddReactor(listener);
  ASSERT_TRUE(receiver->Init());
  Message a = Make("first"), b = Make("second");
  ASSERT_TRUE(test::WriteAll(pipes.client.Get(), a.ToString()));
  ASSERT_TRUE(WaitFor([&] { return listener->Messages().size() == 1; }));
  ASSERT_TRUE(test::WriteAll(pipes.client.Get(), b.ToString()));
  ASSERT_TRUE(WaitFor([&] { return listener->Messages().size() == 2; }));
  EXPECT_EQ(log.Count("Fatal", "ReceiverWin::Read: interprocess exception thrown. details: UnlockFileEx failed. error_code: 158"),
            receiver->unlocks.load());
  EXPECT_EQ(log.Count("Error", "ReceiverWin::Read: ReadFile failed"), 0);
  receiver->Finish();
  receiver->Join();
  EXPECT_EQ(listener->Messages()[1].GetContent(), "second");
}

TEST(ReceiverWin, ExclusiveLockHolderHoldsOffReaders) {
  ReceiverFixture f("held_off");
  ScopedFileHandle holder(CreateFileW(f.receiver->LockFilePath().c_str(), GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_TRUE(holder);
  OVERLAPPED range{};
  ASSERT_TRUE(LockFileEx(holder.Get(), LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &range));
  ASSERT_TRUE(f.receiver->Init());
  ASSERT_TRUE(f.Write(Make("waits").ToString()));
  // Bounded on purpose: nothing shows the reader waiting on the lock; nothing may come meanwhile.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(f.first->Messages().empty());
  OVERLAPPED unlock{};
  ASSERT_TRUE(UnlockFileEx(holder.Get(), 0, MAXDWORD, MAXDWORD, &unlock));
  ASSERT_TRUE(WaitFor([&] { return f.first->Messages().size() == 1; }));
}

// The reads of a burst take the shared lock too: an exclusive holder who comes in the
// middle of one stops it until it lets go, and nothing is lost.
TEST(ReceiverWin, ExclusiveLockHolderStopsABurstInTheMiddle) {
  ReceiverFixture f("held_mid_burst");
  std::vector<Message> sent;
  for (int i = 0; i < 400; ++i) {
    sent.push_back(Make("mid burst " + std::to_string(i)));
    ASSERT_TRUE(f.Write(sent.back().ToString()));
  }
  ASSERT_TRUE(f.receiver->Init());
  ASSERT_TRUE(WaitFor([&] { return !f.first->Messages().empty(); }));
  ScopedFileHandle holder = OpenLockFileAsOther(*f.receiver);
  ASSERT_TRUE(holder);
  ASSERT_TRUE(LockWhole(holder.Get(), LOCKFILE_EXCLUSIVE_LOCK));
  // What was read before the lock was taken is delivered; then nothing more (bounded on
  // purpose: an unheld burst delivers far more than this within the while).
  std::size_t whileHeld = f.first->Messages().size();
  for (int steady = 0; steady < 5; whileHeld = f.first->Messages().size()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    steady = f.first->Messages().size() == whileHeld ? steady + 1 : 0;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_EQ(f.first->Messages().size(), whileHeld);
  EXPECT_LT(whileHeld, sent.size()) << "the burst ended before the lock was taken";
  ASSERT_TRUE(UnlockWhole(holder.Get()));
  ASSERT_TRUE(WaitFor([&] { return f.first->Messages().size() == sent.size(); }));
  auto got = f.first->Messages();
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_TRUE(got[i] == sent[i]) << i;
}

TEST(ReceiverWin, LockFileOutsideTheAnsiCodePageWorks) {
  LogRecorder log;
  zel::test::TempDir dir;
  std::wstring folder = dir.Join(L"\u4e34\u65f6\u0436");  // CJK and Cyrillic
  ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
  wchar_t saved[MAX_PATH] = {};
  DWORD savedSize = GetEnvironmentVariableW(L"TMP", saved, MAX_PATH);
  // The temp folder lookup follows TMP, so the lock file path now contains characters that a
  // narrow-string conversion could lose. The variable is process-wide, hence the restore below.
  SetEnvironmentVariableW(L"TMP", folder.c_str());
  {
    ReceiverFixture f("wide_path");
    EXPECT_EQ(f.receiver->LockFilePath(), folder + L"\\tolv_wide_path.lock");
    EXPECT_NE(GetFileAttributesW(f.receiver->LockFilePath().c_str()), INVALID_FILE_ATTRIBUTES);
    ASSERT_TRUE(f.receiver->Init());
    ASSERT_TRUE(f.Write(Make("wide").ToString()));
    ASSERT_TRUE(WaitFor([&] { return f.first->Messages().size() == 1; }));
  }
  // A savedSize of 0 means that TMP had no value to restore; passing nullptr then removes the
  // variable again.
  SetEnvironmentVariableW(L"TMP", savedSize ? saved : nullptr);
  EXPECT_EQ(log.Count("Fatal", ""), 0) << log.Dump();
}

TEST(ReceiverWin, ExistingLockFileIsNotRewritten) {
  std::wstring path = LockFilePathFor("shared_lock_name");
  {
    // Closed at the end of this scope because the handle shares reading only, which would stop a
    // receiver from opening the file for writing.
    ScopedFileHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                      CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(file);
    DWORD written = 0;
    WriteFile(file.Get(), "keep", 4, &written, nullptr);
  }
  ReceiverFixture one("shared_lock_name");
  ReceiverFixture two("shared_lock_name");
  WIN32_FILE_ATTRIBUTE_DATA data{};
  ASSERT_TRUE(GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data));
  // Four bytes is the length of "keep". Had either constructor opened the file with truncation,
  // the size would be 0.
  EXPECT_EQ(data.nFileSizeLow, 4u);
}

// An idle receiver waits for the next message without polling: one that arrives during the
// longest pause is delivered at once, and meanwhile the receiver holds neither the process's
// pipe read mutex nor a lock on the lock file. Every pause is made a second long, so that a
// message or a finish that sat out the pause stands far apart from a loaded machine's delay.
TEST(ReceiverWin, IdleReceiverTakesANewMessageAtOnceAndHoldsNoLockWhileItWaits) {
  zel::test::ScopedSeam<ReceiverWin::IdlePauses> pauses(&ReceiverWin::SetIdlePausesForTesting,
                                                         ReceiverWin::IdlePauses{1000, 1000});
  ReceiverFixture f("idle_wake");
  ASSERT_TRUE(f.receiver->Init());
  for (int round = 0; round < 2; ++round) {
    // Time for the receiver to poll and go into its pause; nothing shows that it has, and
    // a receiver still on its way there holds no lock either.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    {
      std::unique_lock<std::mutex> pipeLock(PipeReadMutex(), std::try_to_lock);
      EXPECT_TRUE(pipeLock.owns_lock()) << round;
    }
    ScopedFileHandle lockFile = OpenLockFileAsOther(*f.receiver);
    ASSERT_TRUE(lockFile);
    EXPECT_TRUE(LockWhole(lockFile.Get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY)) << round;
    UnlockWhole(lockFile.Get());

    const std::size_t before = f.first->Messages().size();
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(f.Write(Make("after idle " + std::to_string(round)).ToString()));
    ASSERT_TRUE(WaitFor([&] { return f.first->Messages().size() == before + 1; }));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500)) << round;
  }
  // The finish ends the pause at once too.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  auto start = std::chrono::steady_clock::now();
  f.receiver->Finish();
  f.receiver->Join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
}

// Messages that are already waiting are read one after the other and reach the listeners
// whole, in order and in fewer batches than messages.
TEST(ReceiverWin, ABurstOfMessagesArrivesInOrder) {
  ReceiverFixture f("burst");
  std::vector<Message> sent;
  for (int i = 0; i < 300; ++i) {
    sent.push_back(Make("burst " + std::to_string(i)));
    ASSERT_TRUE(f.Write(sent.back().ToString()));
  }
  ASSERT_TRUE(f.receiver->Init());
  ASSERT_TRUE(WaitFor([&] { return f.second->Messages().size() == sent.size(); }));
  auto got = f.first->Messages();
  ASSERT_EQ(got.size(), sent.size());
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_TRUE(got[i] == sent[i]) << i;
  // Fewer calls than 300 messages means that at least one batch carried more than one.
  EXPECT_LT(f.first->Batches(), static_cast<int>(sent.size()));
}

TEST(Receiver, FinishWithQueuedMessagesDeliversNothingAndJoins) {
  auto receiver = std::make_shared<ReceiverWin>(InvalidPipeHandle(), "queued");
  auto listener = std::make_shared<RecordingListener>();
  receiver->AddReactor(listener);
  // The order matters: Finish comes first, then a message is queued, then the threads start. The
  // pipe handle is invalid, so Push is the only source of messages, and Join has to return
  // although one was queued.
  receiver->Finish();
  receiver->Push({Make("dropped")});
  ASSERT_TRUE(receiver->Init());
  receiver->Join();
  EXPECT_TRUE(listener->Messages().empty());
}

TEST(Receiver, ExpiredListenersAreSkippedAndNotAdded) {
  ReceiverFixture f;
  // A default-constructed weak_ptr counts as expired from the start. With first removed as well,
  // only second is left to receive the message.
  std::weak_ptr<ReceiveReactor> expired;
  f.receiver->AddReactor(expired);
  f.receiver->RemoveReactor(f.first);
  ASSERT_TRUE(f.receiver->Init());
  ASSERT_TRUE(f.Write(Make("only second").ToString()));
  ASSERT_TRUE(WaitFor([&] { return f.second->Messages().size() == 1; }));
  EXPECT_TRUE(f.first->Messages().empty());
}

}  // namespace
}  // namespace zel::ipc
