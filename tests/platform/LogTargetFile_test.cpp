/*
 * Tests the log target that writes to a file, by logging lines and reading the bytes back from
 * disk. Lines pass from the single Logger through its level check to the registered targets, and
 * the file target opens its file at the first line or at SetFile. Level, target names and the
 * temporary folder are shared state, so the fixture sets them up anew for each test. Targets are
 * locals of the test body and so are gone before TearDown releases the logger they register with.
 */
#include "platform/LogTargetFile.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "foundation/LogTarget.h"
#include "foundation/Logger.h"
#include "foundation/ScopedHandle.h"
#include "foundation/TextConversion.h"
#include "tests/support/ScopedSeam.h"
#include "tests/support/FileTestHelpers.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"
#include "tests/support/TempEnvironment.h"

namespace zel {
namespace {

using test::Exists;
using test::MemoryTarget;
using test::ReadRaw;
using test::TempDir;
using test::TempEnvironment;

// The UTF-8 byte order mark. The target writes it at the start of a file it opens, ahead of the
// first line.
const std::string kMark = "\xEF\xBB\xBF";

// The search resumes one character after each hit, so overlapping matches count too: "aa" is found
// twice in "aaa".
size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Replaces the logger's debugger check, so the tests act the same when run under a debugger.
bool NoDebugger() { return false; }

// Each test has its own temporary folder (where "zelpid" and the level markers live) and a
// fresh logger at level 4.
class LogTargetFileTest : public ::testing::Test {
 protected:
  // Releasing first drops whatever logger an earlier test left, with its level and targets; the
  // next GetInstance then starts from a new one.
  void SetUp() override {
    Logger::GetInstance(kSingletonRelease);
    Logger::GetInstance()->SetLevel(kLogInfo);
  }
  void TearDown() override { Logger::GetInstance(kSingletonRelease); }

  test::ScopedSeam<Logger::DebuggerProbe> debugger_{&Logger::SetDebuggerProbeForTesting,
                                                    &NoDebugger};

  Logger* Log() { return Logger::GetInstance(); }
  std::wstring LogPath() const { return temp_.Join(L"Log\\ZelSDK.log"); }
  // The process id goes between stem and extension: process 1234 would write to ZelSDK_1234.log.
  std::wstring PidPath() const {
    return temp_.Join(L"Log\\ZelSDK_" + std::to_wstring(GetCurrentProcessId()) + L".log");
  }

  // Must stay declared before tempEnvironment_, whose initializer reads temp_.path(). Destruction
  // runs the other way, so the environment scope ends while the folder still exists.
  TempDir temp_;

 private:
  // TMP and TEMP point at temp_ for the test.
  TempEnvironment tempEnvironment_{temp_.path()};
};

TEST_F(LogTargetFileTest, OpensAtFirstLineWithMarkAndFlushesEachLine) {
  LogTargetFile target(LogPath().c_str(), false);
  EXPECT_FALSE(target.IsOpen());
  EXPECT_FALSE(Exists(LogPath())) << "constructing opens nothing";
  Log()->Log(kLogInfo, "first %d", 1);
  EXPECT_TRUE(target.IsOpen());
  // The target still has the file open here, so reading works only because it shares the file with
  // readers and has flushed the line.
  std::string text = ReadRaw(LogPath());
  EXPECT_EQ(text.rfind(kMark + "INFO | ", 0), 0u) << text;
  EXPECT_NE(text.find("first 1\r\n"), std::string::npos);
  Log()->Log(kLogWarn, "second");
  EXPECT_NE(ReadRaw(LogPath()).find("WARN | "), std::string::npos) << "flushed at once";
  // Null and empty text must add nothing, not even a line end: the two line ends counted next come
  // from the two logged lines.
  target.Write(nullptr);
  target.Write("");
  EXPECT_EQ(Count(ReadRaw(LogPath()), "\r\n"), 2u);
}

TEST_F(LogTargetFileTest, LevelZeroOpensNothingUntilRaised) {
  Log()->SetLevel(kLogOff);
  LogTargetFile target(nullptr, false);
  // The result is 0 although no file was opened, so 0 does not tell that the target is open;
  // IsOpen does. The path is kept, and the first line after the level is raised opens it.
  EXPECT_EQ(target.SetFile(LogPath().c_str(), false), 0);
  EXPECT_FALSE(target.IsOpen());
  EXPECT_FALSE(Exists(LogPath()));
  Log()->Log(kLogFatal, "dropped");
  EXPECT_FALSE(Exists(LogPath()));
  Log()->SetLevel(kLogInfo);
  Log()->Log(kLogInfo, "now");
  std::string text = ReadRaw(LogPath());
  EXPECT_EQ(text.rfind(kMark, 0), 0u);
  EXPECT_EQ(text.find("dropped"), std::string::npos);
  EXPECT_NE(text.find("now"), std::string::npos);
}

// Unlike the constructor, SetFile opens the file at once when the level allows it, so the mark is
// on disk before any line.
TEST_F(LogTargetFileTest, SetFileAboveLevelZeroWritesOnlyTheMark) {
  LogTargetFile target(nullptr, false);
  ASSERT_EQ(target.SetFile(LogPath().c_str(), false), 0);
  EXPECT_TRUE(target.IsOpen());
  EXPECT_EQ(ReadRaw(LogPath()), kMark);
  EXPECT_EQ(target.GetPath().Value(), LogPath());
}

TEST_F(LogTargetFileTest, PerProcessNaming) {
  EXPECT_FALSE(LogTargetFile::UsePerProcessName(false));
  EXPECT_TRUE(LogTargetFile::UsePerProcessName(true));
  {
    LogTargetFile target(LogPath().c_str(), true);
    EXPECT_EQ(target.GetPath().Value(), PidPath());
    Log()->Log(kLogInfo, "mine");
    EXPECT_NE(ReadRaw(PidPath()).find("mine"), std::string::npos);
    // Only the per-process file is made; the plain name must not appear beside it.
    EXPECT_FALSE(Exists(LogPath()));
  }
  // The marker, here a folder, forces the per-process name.
  ASSERT_TRUE(CreateDirectoryW(temp_.Join(L"zelpid").c_str(), nullptr));
  // The marker overrides the argument: false now gives the per-process name as well, and SetFile
  // below follows it.
  EXPECT_TRUE(LogTargetFile::UsePerProcessName(false));
  LogTargetFile target(nullptr, false);
  target.SetFile(LogPath().c_str(), false);
  EXPECT_EQ(target.GetPath().Value(), PidPath());
}

TEST_F(LogTargetFileTest, ReopenKeepsTheStoredNameAndEmptiesTheFile) {
  LogTargetFile target(LogPath().c_str(), true);
  Log()->Log(kLogInfo, "before close");
  Log()->CloseTargets();
  EXPECT_FALSE(target.IsOpen());
  // The path survives CloseTargets, so this line opens the file again. The id is already part of
  // the stored path and must not be added once more.
  Log()->Log(kLogInfo, "after close");
  EXPECT_EQ(target.GetPath().Value(), PidPath());
  std::string text = ReadRaw(PidPath());
  EXPECT_EQ(text.find("before close"), std::string::npos) << "every opening starts anew";
  EXPECT_NE(text.find("after close"), std::string::npos);
  // Not named a second time.
  std::wstring twice = temp_.Join(L"Log\\ZelSDK_" + std::to_wstring(GetCurrentProcessId()) + L"_" +
                                  std::to_wstring(GetCurrentProcessId()) + L".log");
  EXPECT_FALSE(Exists(twice));

  // The same after SetFile with the per-process choice.
  LogTargetFile other(nullptr, false);
  other.SetFile(temp_.Join(L"Other\\o.log").c_str(), true);
  other.Close();
  // Writes straight to the target, past the logger, so the text arrives without a level prefix and
  // has to bring its own line end. Close without an argument has kept the path, which lets this
  // call reopen the file.
  other.Write("line\r\n");
  std::wstring otherPath = temp_.Join(L"Other\\o_" + std::to_wstring(GetCurrentProcessId()) + L".log");
  EXPECT_EQ(ReadRaw(otherPath), kMark + "line\r\n");
}

TEST_F(LogTargetFileTest, SetFileSamePathKeepsFileOtherPathSwitches) {
  LogTargetFile target(nullptr, false);
  target.SetFile(LogPath().c_str(), false);
  Log()->Log(kLogInfo, "kept");
  // Differs from the first path only in case and a dot part, so it names the same file. Opening it
  // again would empty it, and the text "kept" would be lost.
  EXPECT_EQ(target.SetFile(temp_.Join(L"log\\.\\zelsdk.LOG").c_str(), false), 0);
  EXPECT_NE(ReadRaw(LogPath()).find("kept"), std::string::npos) << "same file left untouched";
  std::wstring second = temp_.Join(L"Second\\ZelSDK.log");
  ASSERT_EQ(target.SetFile(second.c_str(), false), 0);
  Log()->Log(kLogInfo, "moved");
  EXPECT_EQ(ReadRaw(LogPath()).find("moved"), std::string::npos);
  EXPECT_NE(ReadRaw(LogPath()).find("kept"), std::string::npos);
  EXPECT_NE(ReadRaw(second).find("moved"), std::string::npos);
  // The old file is closed: it can be deleted now.
  EXPECT_TRUE(DeleteFileW(LogPath().c_str()));
}

TEST_F(LogTargetFileTest, CloseForgettingThePathStopsOutput) {
  LogTargetFile target(LogPath().c_str(), false);
  Log()->Log(kLogInfo, "one");
  // The first call has something to close and forget and returns true; the second finds nothing
  // left and returns false. With no path stored, later lines have nowhere to go.
  EXPECT_TRUE(target.Close(true));
  EXPECT_FALSE(target.Close(true));
  EXPECT_TRUE(target.GetPath().IsEmpty());
  Log()->Log(kLogInfo, "two");
  EXPECT_FALSE(target.IsOpen());
  EXPECT_EQ(ReadRaw(LogPath()).find("two"), std::string::npos);

  // A path set at level 0 (nothing open) is forgotten by SetFile with none.
  Log()->SetLevel(kLogOff);
  target.SetFile(LogPath().c_str(), false);
  target.SetFile(nullptr, false);
  Log()->SetLevel(kLogInfo);
  Log()->Log(kLogInfo, "three");
  EXPECT_FALSE(target.IsOpen());
}

// Another live host writes the shared log: its file must survive this target's failed open.
TEST_F(LogTargetFileTest, FileHeldByAnotherWriterIsNeverDeleted) {
  // CreateFileW makes no folders, and no target has run yet that would have made this one.
  CreateDirectoryW(temp_.Join(L"Log").c_str(), nullptr);
  // Without FILE_SHARE_WRITE the target's attempt to open the file for writing fails.
  // FILE_SHARE_DELETE would let a delete through, which is what allows the test to notice one.
  ScopedFileHandle other(CreateFileW(LogPath().c_str(), GENERIC_WRITE,
                                     FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_ALWAYS,
                                     0, nullptr));
  ASSERT_TRUE(other.IsValid());
  DWORD put = 0;
  // 12 is the length of the text: ten characters and the line end. The later text has the same
  // length.
  WriteFile(other.Get(), "other host\r\n", 12, &put, nullptr);
  LogTargetFile target(nullptr, false);
  EXPECT_EQ(target.SetFile(LogPath().c_str(), false), 0);
  EXPECT_FALSE(target.IsOpen());
  Log()->Log(kLogInfo, "retry on every line");
  WriteFile(other.Get(), "still here\r\n", 12, &put, nullptr);
  EXPECT_EQ(ReadRaw(LogPath()), "other host\r\nstill here\r\n");
  // A delete would only show once the other host lets go of its file.
  other.Reset();
  EXPECT_EQ(ReadRaw(LogPath()), "other host\r\nstill here\r\n");
}

TEST_F(LogTargetFileTest, TwoTargetsOnOnePathKeepTheLiveFile) {
  LogTargetFile first(nullptr, false);
  ASSERT_EQ(first.SetFile(LogPath().c_str(), false), 0);
  ASSERT_TRUE(first.IsOpen());
  // The second takes "ZelSDK" from the first and cannot open the file the first holds.
  LogTargetFile second(nullptr, false);
  // SetFile reports 0 here too, though the file could not be opened.
  EXPECT_EQ(second.SetFile(LogPath().c_str(), false), 0);
  EXPECT_FALSE(second.IsOpen());
  EXPECT_EQ(Log()->FindTarget("ZelSDK"), &second);
  // The first registers again under its own path and so gets lines again.
  first.SetFile(LogPath().c_str(), false);
  EXPECT_EQ(Log()->GetTargetName(&first), WStringToUtf8(LogPath()));
  Log()->Log(kLogInfo, "line one");
  Log()->Log(kLogInfo, "line two");
  std::string text = ReadRaw(LogPath());
  EXPECT_EQ(text.rfind(kMark, 0), 0u);
  // Both targets now stand for the same path, yet each line must appear exactly once: the first
  // writes it and the second stays closed without emptying the file.
  EXPECT_EQ(Count(text, "line one"), 1u) << text;
  EXPECT_EQ(Count(text, "line two"), 1u) << text;
  EXPECT_FALSE(second.IsOpen());
  // A delete would only show once the first lets go of its file.
  first.Close(true);
  text = ReadRaw(LogPath());
  EXPECT_EQ(Count(text, "line two"), 1u) << text;
}

TEST_F(LogTargetFileTest, SecondTargetTakesTheNameUntilSetFile) {
  LogTargetFile target(LogPath().c_str(), false);
  Log()->Log(kLogInfo, "to the file");
  // Constructing this target is enough to take over the name. The file target stays open but gets
  // no lines until its SetFile registers it again.
  MemoryTarget memory;
  Log()->Log(kLogInfo, "to memory only");
  EXPECT_EQ(ReadRaw(LogPath()).find("to memory only"), std::string::npos);
  EXPECT_NE(memory.Text().find("to memory only"), std::string::npos);
  target.SetFile(LogPath().c_str(), false);
  Log()->Log(kLogInfo, "to both");
  EXPECT_NE(ReadRaw(LogPath()).find("to both"), std::string::npos);
  EXPECT_NE(memory.Text().find("to both"), std::string::npos);
}

TEST_F(LogTargetFileTest, ReadOnlyLogIsReplaced) {
  CreateDirectoryW(temp_.Join(L"Log").c_str(), nullptr);
  {
    ScopedFileHandle old(CreateFileW(LogPath().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                     0, nullptr));
    DWORD put = 0;
    WriteFile(old.Get(), "stale", 5, &put, nullptr);
  }
  // Windows refuses to open a read-only file for writing, even with CREATE_ALWAYS, so the target
  // has to get past the attribute before it can start a new log.
  SetFileAttributesW(LogPath().c_str(), FILE_ATTRIBUTE_READONLY);
  LogTargetFile target(nullptr, false);
  target.SetFile(LogPath().c_str(), false);
  EXPECT_TRUE(target.IsOpen());
  Log()->Log(kLogInfo, "fresh");
  std::string text = ReadRaw(LogPath());
  EXPECT_EQ(text.find("stale"), std::string::npos);
  EXPECT_NE(text.find("fresh"), std::string::npos);
  target.Close(true);
  // A read-only file cannot be deleted either, so the attribute is cleared for the clean-up of the
  // folder, after the target has let go of the file.
  SetFileAttributesW(LogPath().c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST_F(LogTargetFileTest, LinesFromManyThreadsStayWhole) {
  LogTargetFile target(LogPath().c_str(), false);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop changes it while the threads run. The later lambda
    // may capture by reference, as its thread is joined before target goes out of scope.
    threads.emplace_back([t, this] {
      for (int i = 0; i < 100; ++i) Log()->Log(kLogInfo, "thread %d line %03d end", t, i);
    });
  }
  // A switch to the same file from another thread meanwhile changes nothing.
  threads.emplace_back([&] {
    for (int i = 0; i < 20; ++i) target.SetFile(LogPath().c_str(), false);
  });
  for (std::thread& thread : threads) thread.join();
  std::string text = ReadRaw(LogPath());
  // Four threads with 100 lines each give 400. Equal counts for the bare line end and for " end"
  // plus line end show that no line was cut or mixed with another. Had a SetFile call reopened the
  // file, earlier lines would be missing.
  EXPECT_EQ(Count(text, "\r\n"), 400u);
  EXPECT_EQ(Count(text, " end\r\n"), 400u);
  for (int t = 0; t < 4; ++t) {
    EXPECT_EQ(Count(text, "thread " + std::to_string(t) + " line 099 end"), 1u);
  }
}

TEST_F(LogTargetFileTest, DestructorWritesSummaryAndClosesFile) {
  {
    LogTargetFile target(LogPath().c_str(), false);
    Log()->Log(kLogWarn, "disk nearly full");
    Log()->Log(kLogError, "write failed");
  }
  std::string text = ReadRaw(LogPath());
  EXPECT_NE(text.find("-------------------------------------- Summary --------------------------------------"),
            std::string::npos)
      << text;
  // The summary repeats the warning and the error in the order they were logged, each with its
  // level in front, and the totals below count them by level.
  EXPECT_NE(text.find("WARN: disk nearly full\r\nERROR: write failed"), std::string::npos) << text;
  EXPECT_NE(text.find(" - 0 fatal error(s), 1 error(s), 1 warning(s)"), std::string::npos) << text;
  // The destructor must also take the target out of the logger, which would otherwise keep a
  // pointer to a dead object.
  EXPECT_EQ(Log()->FindTarget("ZelSDK"), nullptr);
  EXPECT_TRUE(DeleteFileW(LogPath().c_str())) << "closed";
}

}  // namespace
}  // namespace zel
