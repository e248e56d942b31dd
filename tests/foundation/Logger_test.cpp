/*
 * Checks the logger from the outside: a message goes in through Log or WriteLine, and the tests
 * look at what reaches the registered targets, the collected summary and standard output. The
 * logger is one process-wide singleton, and its debugger probe and platform table are process-wide
 * too, so the fixture releases the logger around each test and swaps the probe by scope. Order
 * matters inside a test: markers first, then Fresh, then the targets, because a logger looks for
 * its markers when constructed and a new one starts with no targets. The last tests add threads to
 * show that targets may come and go while others log.
 */
#include "foundation/Logger.h"

#include <windows.h>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <io.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/LogTarget.h"
#include "foundation/SingletonManager.h"
#include "foundation/SystemHelpers.h"
#include "foundation/TimeUtils.h"
#include "tests/support/ScopedSeam.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"
#include "tests/support/TempEnvironment.h"

namespace zel {
namespace {

using test::ScopedSeam;
using test::MemoryTarget;
using test::TempDir;
using test::TempEnvironment;

bool NoDebugger() { return false; }
bool Debugger() { return true; }

// Each test gets its own temporary folder (where the markers live) and a fresh logger.
class LoggerTest : public ::testing::Test {
 protected:
  // Runs after the fixture's members are built, so the next logger to be created already sees the
  // temporary folder and the replaced debugger probe.
  void SetUp() override {
    Logger::GetInstance(kSingletonRelease);
  }
  // Runs before the fixture's members are destroyed, so the logger is gone before its folder and
  // probe are.
  void TearDown() override { Logger::GetInstance(kSingletonRelease); }

  // A debugger raises any requested level to kLogDev, even 0. Answering false here keeps the level
  // checks valid when the tests themselves run under a debugger.
  test::ScopedSeam<Logger::DebuggerProbe> debugger_{&Logger::SetDebuggerProbeForTesting,
                                                    &NoDebugger};

  // The temporary stream is closed at the end of the statement, so the marker is on disk when this
  // returns. Its content does not matter; even a folder of that name counts.
  void Marker(const wchar_t* name) {
    std::ofstream(std::filesystem::path(temp_.Join(name))).put('x');
  }
  // A fresh logger, constructed after the markers are in place.
  Logger* Fresh() {
    // Destroys the current logger, so pointers from an earlier GetInstance or Fresh must not be
    // used afterwards. Targets registered with the old logger are not carried over.
    Logger::GetInstance(kSingletonRelease);
    return Logger::GetInstance();
  }

  // Must stay declared before tempEnvironment_, whose initializer uses its path. Destruction runs
  // the other way round, so the environment object goes before the folder does.
  TempDir temp_;

 private:
  TempEnvironment tempEnvironment_{temp_.path()};
};

TEST_F(LoggerTest, LineFormat) {
  Logger* logger = Fresh();
  EXPECT_EQ(logger->GetLogLevel(), kLogInfo);
  MemoryTarget target;
  logger->Log(kLogInfo, "hello %s %d %lld", "x", 5, 1234567890123LL);
  std::vector<std::string> lines = target.Lines();
  ASSERT_EQ(lines.size(), 1u);
  // The whole line has to match, including the closing \r\n. The two groups capture the process
  // and thread ids for the checks below.
  std::regex format(
      R"(INFO \| \d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}[+-]\d{4} \| exe: foundation_tests \| )"
      R"(pid:(\d+) \| tid:(\d+) \| hello x 5 1234567890123\r\n)");
  std::smatch match;
  ASSERT_TRUE(std::regex_match(lines[0], match, format)) << lines[0];
  EXPECT_EQ(match[1].str(), std::to_string(GetCurrentProcessId()));
  EXPECT_EQ(match[2].str(), std::to_string(GetCurrentThreadId()));
  // The offset is the local one.
  std::string now = FormatTimestamp(kTimeUnitSeconds, 0);
  // "INFO | " takes 7 characters and the timestamp up to its six decimals 26, so the offset starts
  // at 7 + 26 = 33 and is 5 long, such as +0100.
  EXPECT_EQ(lines[0].substr(33, 5), now.substr(now.size() - 5));

  std::thread([&] { logger->Log(kLogWarn, "%s", "from another thread"); }).join();
  lines = target.Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].rfind("WARN | ", 0), 0u);
  // The calling thread is still alive, so its id cannot have been reused by the other thread.
  // Finding it here would mean the id was not taken from the thread that logged.
  EXPECT_EQ(lines[1].find(" | tid:" + std::to_string(GetCurrentThreadId()) + " | "),
            std::string::npos);
}

TEST_F(LoggerTest, LevelTable) {
  Logger* logger = Fresh();
  MemoryTarget target;
  // A message passes when its level is not above the current one, except that a current level of 0
  // turns everything off, level 0 messages included. With current = 2, levels 0, 1 and 2 are
  // written and 3 to 6 are not.
  for (i32 current = 0; current <= 6; ++current) {
    logger->SetLevel(current);
    for (i32 level = 0; level <= 6; ++level) {
      size_t before = target.Lines().size();
      bool expected = current != 0 && level <= current;
      EXPECT_EQ(logger->IsEnabled(level), expected) << current << "/" << level;
      EXPECT_EQ(logger->WriteLine("text", level), expected) << current << "/" << level;
      EXPECT_EQ(target.Lines().size(), before + (expected ? 1 : 0)) << current << "/" << level;
      if (expected) {
        // Level 0 has an empty name, so its line starts directly with " | ".
        std::string line = target.Lines().back();
        EXPECT_EQ(line.rfind(std::string(GetLogLevelName(level)) + " | ", 0), 0u) << line;
      }
    }
  }
  EXPECT_STREQ(GetLogLevelName(0), "");
  EXPECT_STREQ(GetLogLevelName(1), "FATAL");
  EXPECT_STREQ(GetLogLevelName(2), "ERROR");
  EXPECT_STREQ(GetLogLevelName(3), "WARN");
  EXPECT_STREQ(GetLogLevelName(4), "INFO");
  EXPECT_STREQ(GetLogLevelName(5), "DEBUG");
  EXPECT_STREQ(GetLogLevelName(6), "DEV");
  EXPECT_STREQ(GetLogLevelName(7), "UNKNOWN");
  EXPECT_STREQ(GetLogLevelName(-1), "UNKNOWN");
}

TEST_F(LoggerTest, LevelZeroMessages) {
  Logger* logger = Fresh();
  MemoryTarget target;
  logger->SetLevel(0);
  logger->Log(0, "hidden");
  EXPECT_TRUE(target.Lines().empty());
  EXPECT_TRUE(logger->GetSummary().empty());

  // Level 0 messages get through as soon as the logger is at any level above 0.
  logger->SetLevel(2);
  logger->Log(0, "shown");
  ASSERT_EQ(target.Lines().size(), 1u);
  EXPECT_EQ(target.Lines()[0].rfind(" | ", 0), 0u);
  // A summary entry is the level name, ": " and the text. The name is empty here, which leaves the
  // bare colon.
  EXPECT_EQ(logger->GetSummary(), ": shown");
  EXPECT_EQ(logger->GetSummaryCount(0), 1u);
}

TEST_F(LoggerTest, NullEmptyAndDisabledMessages) {
  Logger* logger = Fresh();
  MemoryTarget target;
  // A null format, an empty format and a format that expands to nothing all produce no line at
  // all, not even the prefix.
  logger->Log(kLogInfo, nullptr);
  const char* empty = "";
  logger->Log(kLogInfo, empty);
  logger->Log(kLogInfo, "%s", "");
  logger->Log(kLogDebug, "too detailed");
  // The result tells whether the level is enabled, not whether a line was written: an empty text
  // gives true and writes nothing.
  EXPECT_TRUE(logger->WriteLine(nullptr, kLogInfo));
  EXPECT_TRUE(logger->WriteLine("", kLogInfo));
  EXPECT_TRUE(target.Lines().empty());

  // Long messages take the counting pass.
  std::string big(20000, 'q');
  // The brackets stand at both ends of the 20000 characters, so a cut at either end would make the
  // search fail.
  logger->Log(kLogInfo, "<%s>", big.c_str());
  ASSERT_EQ(target.Lines().size(), 1u);
  EXPECT_NE(target.Lines()[0].find("<" + big + ">\r\n"), std::string::npos);
}

TEST_F(LoggerTest, SummaryCollectsProblemsOnly) {
  Logger* logger = Fresh();
  // At level 6 the info and debug messages really are logged, so their absence from the summary
  // comes from their level and not from the filter.
  logger->SetLevel(6);
  MemoryTarget target;
  logger->Log(kLogFatal, "f");
  logger->Log(kLogError, "e");
  logger->Log(kLogWarn, "w%d", 1);
  logger->Log(kLogInfo, "i");
  logger->Log(kLogDebug, "d");
  // Entries are separated by \r\n, with none after the last.
  EXPECT_EQ(logger->GetSummary(), "FATAL: f\r\nERROR: e\r\nWARN: w1");
  EXPECT_EQ(logger->GetSummaryCount(1), 1u);
  EXPECT_EQ(logger->GetSummaryCount(2), 1u);
  EXPECT_EQ(logger->GetSummaryCount(3), 1u);
  EXPECT_EQ(logger->GetSummaryCount(4), 0u);
}

TEST_F(LoggerTest, NegativeLevelsDoNotTouchTheCounters) {
  // Levels "below 4" included negative ones, which indexed the counters out of bounds.
  Logger* logger = Fresh();
  MemoryTarget target;
  // Negative levels are below the current level and therefore pass the filter. They are written as
  // UNKNOWN but enter neither the summary nor its counters.
  for (i32 level : {-1, -5, -1000000}) logger->Log(level, "odd level %d", level);
  ASSERT_EQ(target.Lines().size(), 3u);
  EXPECT_EQ(target.Lines()[0].rfind("UNKNOWN | ", 0), 0u);
  EXPECT_TRUE(logger->GetSummary().empty());
  // Asking for the count of a level outside the table, here -2 and -1, gives 0 as well.
  for (i32 level = -2; level <= 6; ++level) EXPECT_EQ(logger->GetSummaryCount(level), 0u);
  EXPECT_EQ(logger->GetLogLevel(), kLogInfo);
}

TEST_F(LoggerTest, SummaryKeepsItsNewestPart) {
  Logger* logger = Fresh();
  std::string entry(95, 'x');
  size_t largest = 0;
  size_t smallestAfterTrim = SIZE_MAX;
  size_t previous = 0;
  for (int i = 0; i < 300; ++i) {
    logger->Log(kLogWarn, "%03d%s", i, entry.c_str());
    size_t size = logger->GetSummary().size();
    largest = std::max(largest, size);
    // The size falls only when a trim took place. Each further entry adds 106 bytes: 2 for \r\n, 9
    // for "WARN: " and three digits, 95 for the text. So 77 entries take 8160 bytes, and the 78th
    // would make 8266, which a trim of 4096 brings down to 4170.
    if (size < previous) {
      // Past 8192 bytes the oldest 4096 go; the newest part stays.
      EXPECT_EQ(size, previous + 2 + 9 + entry.size() - Logger::kSummaryDrop);
      smallestAfterTrim = std::min(smallestAfterTrim, size);
    }
    previous = size;
  }
  std::string summary = logger->GetSummary();
  EXPECT_LE(largest, Logger::kSummaryLimit);
  EXPECT_GE(smallestAfterTrim, Logger::kSummaryDrop);
  // Without this the check above would also pass if no trim had ever happened, since the starting
  // value is SIZE_MAX.
  EXPECT_NE(smallestAfterTrim, SIZE_MAX);
  std::string newest = "\r\nWARN: 299" + entry;
  EXPECT_EQ(summary.substr(summary.size() - newest.size()), newest);
  EXPECT_EQ(summary.find("WARN: 000"), std::string::npos);
  // Trimming removes text only; the counters still include the entries that were dropped.
  EXPECT_EQ(logger->GetSummaryCount(kLogWarn), 300u);

  // Huge entries would keep it far above the bound if only 4096 bytes were dropped.
  std::string huge(100000, 'h');
  // Each of these entries is larger than the whole limit, so even the newest one is kept only in
  // part. The number stands at its end, and the last one, 19, must leave a '9' as the final byte.
  for (int i = 0; i < 20; ++i) logger->Log(kLogError, "%s%d", huge.c_str(), i);
  summary = logger->GetSummary();
  EXPECT_LE(summary.size(), Logger::kSummaryLimit);
  EXPECT_EQ(summary.back(), '9');
}

TEST_F(LoggerTest, SummaryTrimKeepsWholeCharacters) {
  Logger* logger = Fresh();
  std::string euro;  // three bytes each
  for (int i = 0; i < 40; ++i) euro += "\xE2\x82\xAC";
  // The additional "a" makes the entries alternately 129 and 128 bytes long with their separator,
  // so the three-byte characters do not keep one fixed alignment in the summary.
  for (int i = 0; i < 200; ++i) logger->Log(kLogWarn, "%s%s", i % 2 ? "" : "a", euro.c_str());
  std::string summary = logger->GetSummary();
  ASSERT_FALSE(summary.empty());
  // In UTF-8, bytes of the form 10xxxxxx continue a character. A summary starting with one, such
  // as 0x82, would have been cut inside a character; 0xE2 or a plain letter is a proper start.
  EXPECT_NE(static_cast<unsigned char>(summary[0]) & 0xC0, 0x80);
}

TEST_F(LoggerTest, WriteSummaryWithoutProblems) {
  Logger* logger = Fresh();
  MemoryTarget target;
  logger->WriteSummary();
  std::vector<std::string> lines = target.Lines();
  // With nothing collected there is just the banner and the totals: no list of problems and no
  // closing hint.
  ASSERT_EQ(lines.size(), 2u);
  std::string banner = std::string(38, '-') + " Summary " + std::string(38, '-');
  EXPECT_NE(lines[0].find(" | " + banner + "\r\n"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find(" |  - 0 fatal error(s), 0 error(s), 0 warning(s)\r\n"),
            std::string::npos)
      << lines[1];
}

TEST_F(LoggerTest, WriteSummaryWithProblemsThenResets) {
  Logger* logger = Fresh();
  MemoryTarget target;
  logger->Log(kLogFatal, "disk gone");
  logger->Log(kLogWarn, "slow");
  logger->Log(kLogWarn, "slower");
  // This entry shows up in the problem list as ": plain", but the totals have no column for level
  // 0.
  logger->Log(0, "plain");
  size_t before = target.Lines().size();
  logger->WriteSummary();
  std::vector<std::string> lines = target.Lines();
  // The four lines are the banner, the problem list, the totals and the hint. The list reaches the
  // target as one write with line breaks inside, so it counts as one line.
  ASSERT_EQ(lines.size(), before + 4);
  EXPECT_NE(lines[before + 1].find(
                " | FATAL: disk gone\r\nWARN: slow\r\nWARN: slower\r\n: plain\r\n"),
            std::string::npos)
      << lines[before + 1];
  EXPECT_NE(lines[before + 2].find(" - 1 fatal error(s), 0 error(s), 2 warning(s)"),
            std::string::npos);
  EXPECT_NE(lines[before + 3].find(
                "Please search the above error/warning string(s) to find when the error "
                "occurred.\r\n"),
            std::string::npos);
  for (const std::string& line : lines) EXPECT_EQ(line.rfind("INFO | ", 0) == 0 ||
                                                   line.rfind("FATAL | ", 0) == 0 ||
                                                   line.rfind("WARN | ", 0) == 0 ||
                                                   line.rfind(" | ", 0) == 0, true);
  // Writing the summary also empties it and resets the counters, so a later one covers only what
  // was logged since.
  EXPECT_TRUE(logger->GetSummary().empty());
  EXPECT_EQ(logger->GetSummaryCount(kLogFatal), 0u);
  EXPECT_EQ(logger->GetSummaryCount(kLogWarn), 0u);
}

TEST_F(LoggerTest, ResolveLevelWithMarkersAndDebugger) {
  Logger* logger = Fresh();
  // SetLevel returns the level that was in force before the call.
  EXPECT_EQ(logger->SetLevel(2), kLogInfo);
  EXPECT_EQ(logger->GetLogLevel(), 2);
  // A negative level asks for the default, kLogInfo, whereas 0 is a valid level and stays 0.
  EXPECT_EQ(logger->SetLevel(-3), 2);
  EXPECT_EQ(logger->GetLogLevel(), kLogInfo);
  EXPECT_EQ(Logger::ResolveLevel(0), 0);

  Marker(L"zeldebug");
  EXPECT_EQ(Logger::ResolveLevel(2), kLogDebug);
  // SetLevel stores the resolved level, so a marker overrides the caller's 2 with kLogDebug.
  logger->SetLevel(2);
  EXPECT_EQ(logger->GetLogLevel(), kLogDebug);
  Marker(L"zeldev");
  // With both markers present the more detailed one wins.
  EXPECT_EQ(Logger::ResolveLevel(2), kLogDev);
  DeleteFileW(temp_.Join(L"zeldebug").c_str());
  // A marker even overrides 0, which would otherwise switch logging off.
  EXPECT_EQ(Logger::ResolveLevel(0), kLogDev);
  DeleteFileW(temp_.Join(L"zeldev").c_str());
  // A folder of that name counts too.
  ASSERT_TRUE(CreateDirectoryW(temp_.Join(L"zeldebug").c_str(), nullptr));
  EXPECT_EQ(Logger::ResolveLevel(-1), kLogDebug);
  RemoveDirectoryW(temp_.Join(L"zeldebug").c_str());
  EXPECT_EQ(Logger::ResolveLevel(3), 3);

  // Both markers are gone by now, so the raised levels below come from the probe alone.
  Logger::SetDebuggerProbeForTesting(&Debugger);
  EXPECT_EQ(Logger::ResolveLevel(0), kLogDev);
  EXPECT_EQ(Logger::ResolveLevel(-1), kLogDev);
  EXPECT_EQ(Fresh()->GetLogLevel(), kLogDev);
}

TEST_F(LoggerTest, RealDebuggerTestUnderTheTests) {
  // A null probe brings back the real debugger test, so the expected level depends on how the
  // tests are run.
  Logger::SetDebuggerProbeForTesting(nullptr);
  EXPECT_EQ(Logger::ResolveLevel(2), IsDebuggerPresent() ? kLogDev : 2);
}

TEST_F(LoggerTest, MarkersAtConstruction) {
  Marker(L"zeldebug");
  EXPECT_EQ(Fresh()->GetLogLevel(), kLogDebug);
}

// Catches what the process writes to standard output meanwhile.
class StdoutCapture {
 public:
  explicit StdoutCapture(const std::wstring& file) : file_(file) {
    // Text already buffered belongs to the old destination and must be flushed out before
    // descriptor 1 is redirected.
    std::fflush(stdout);
    saved_ = _dup(1);
    // Binary mode keeps the bytes as written. In text mode the runtime would turn each \n into
    // \r\n, and the \r\n of a log line would reach the file as \r\r\n.
    int fd = _wopen(file.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, _S_IREAD | _S_IWRITE);
    _dup2(fd, 1);
    // Descriptor 1 is now a duplicate that keeps the file open by itself.
    _close(fd);
  }
  // Call this exactly once per capture: nothing else points descriptor 1 back at the saved output,
  // and saved_ is closed here. The flush comes first so that buffered text still lands in the
  // file.
  std::string Finish() {
    std::fflush(stdout);
    _dup2(saved_, 1);
    _close(saved_);
    std::ifstream in(std::filesystem::path(file_), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

 private:
  std::wstring file_;
  int saved_ = -1;
};

TEST_F(LoggerTest, EchoOnlyWithVerboseMarkerAtLevelSix) {
  Logger* quiet = Fresh();
  quiet->SetLevel(6);
  EXPECT_FALSE(quiet->EchoToConsole());

  Marker(L"zelverbose");
  // The quiet logger was built before the marker existed, so a new one is needed to see it.
  Logger* logger = Fresh();
  logger->SetLevel(5);
  EXPECT_FALSE(logger->EchoToConsole());
  StdoutCapture capture(temp_.Join(L"out5.txt"));
  logger->Log(kLogInfo, "not echoed");
  std::string out = capture.Finish();
  EXPECT_EQ(out, "");

  logger->SetLevel(6);
  EXPECT_TRUE(logger->EchoToConsole());
  StdoutCapture capture6(temp_.Join(L"out6.txt"));
  // It is the logger's own level that must be six. Once it is, messages of lower levels such as
  // this one are echoed too.
  logger->Log(kLogInfo, "echoed %d", 6);
  logger->Log(kLogDev, "and this");
  out = capture6.Finish();
  EXPECT_NE(out.find("INFO | "), std::string::npos) << out;
  EXPECT_NE(out.find(" | echoed 6\r\n"), std::string::npos) << out;
  EXPECT_NE(out.find("DEV | "), std::string::npos) << out;

  // The marker is read once, at construction.
  DeleteFileW(temp_.Join(L"zelverbose").c_str());
  EXPECT_TRUE(logger->EchoToConsole());
}

TEST_F(LoggerTest, TargetsAreWrittenInNameOrder) {
  Logger* logger = Fresh();
  std::vector<std::string> order;
  struct OrderTarget : LogTarget {
    OrderTarget(std::vector<std::string>* o, std::string n) : order(o), name(std::move(n)) {}
    // Has to happen in this destructor, while order and name still exist, because Write uses both.
    ~OrderTarget() override { Unregister(); }
    void Write(const char*) override { order->push_back(name); }
    std::vector<std::string>* order;
    std::string name;
  };
  OrderTarget b(&order, "b"), a(&order, "a"), c(&order, "c");
  // Registered as b, c, a and declared as b, a, c, so the expected a, b, c can come from neither
  // of those orders.
  logger->SetTarget("b", &b, false);
  logger->SetTarget("c", &c, false);
  logger->SetTarget("a", &a, false);
  logger->Log(kLogInfo, "x");
  EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(LoggerTest, TargetRegistry) {
  Logger* logger = Fresh();
  MemoryTarget first;
  // A MemoryTarget registers itself under "ZelSDK" when constructed.
  EXPECT_EQ(logger->GetTargetName(&first), "ZelSDK");
  EXPECT_EQ(logger->FindTarget("ZelSDK"), &first);

  // A second target takes "ZelSDK"; the first is no longer written to.
  MemoryTarget second;
  EXPECT_EQ(logger->FindTarget("ZelSDK"), &second);
  EXPECT_EQ(logger->GetTargetName(&first), "");
  logger->Log(kLogInfo, "to second");
  EXPECT_TRUE(first.Lines().empty());
  EXPECT_EQ(second.Lines().size(), 1u);

  // The first registers again under its own name.
  EXPECT_EQ(logger->SetTarget("C:\\log\\a.log", &first, true), nullptr);
  EXPECT_EQ(logger->GetTargetName(&first), "C:\\log\\a.log");
  // Already registered: onlyIfUnregistered leaves it where it is.
  EXPECT_EQ(logger->SetTarget("other", &first, true), nullptr);
  EXPECT_EQ(logger->GetTargetName(&first), "C:\\log\\a.log");
  EXPECT_EQ(logger->FindTarget("other"), nullptr);
  // Without it the target moves.
  EXPECT_EQ(logger->SetTarget("other", &first, false), nullptr);
  EXPECT_EQ(logger->GetTargetName(&first), "other");
  EXPECT_EQ(logger->FindTarget("C:\\log\\a.log"), nullptr);
  // Replacing returns the previous target, which stays alive and unregistered.
  EXPECT_EQ(logger->SetTarget("other", &second, false), &first);
  EXPECT_EQ(logger->GetTargetName(&second), "other");
  // A target has one name at a time, so taking over "other" made the second give up "ZelSDK".
  EXPECT_EQ(logger->FindTarget("ZelSDK"), nullptr);
  EXPECT_EQ(logger->GetTargetName(&first), "");

  logger->SetTarget("ZelSDK", &first, false);
  logger->CloseTargets();
  EXPECT_EQ(first.Closes(), 1);
  EXPECT_EQ(second.Closes(), 1);

  // Closing left both targets registered. Removing an empty name matches neither of them, so the
  // first is still found.
  logger->RemoveTarget("");
  EXPECT_EQ(logger->FindTarget("ZelSDK"), &first);
  logger->RemoveTarget("ZelSDK");
  EXPECT_EQ(logger->FindTarget("ZelSDK"), nullptr);
  // Setting a null target removes the entry and hands back the target that was there.
  EXPECT_EQ(logger->SetTarget("other", nullptr, false), &second);
  // The second is no longer registered at this point; unregistering it again is allowed and
  // changes nothing.
  logger->UnregisterTarget(&second);
  logger->Log(kLogInfo, "nobody");
  EXPECT_EQ(first.Lines().size(), 0u);
}

TEST_F(LoggerTest, TargetOutlivingTheLoggerAndLoggingAfterRelease) {
  // SetUp left no logger, so the target's registration creates the one that the next call returns.
  MemoryTarget target;
  Logger::GetInstance()->Log(kLogInfo, "one");
  EXPECT_EQ(target.Lines().size(), 1u);
  // The logger does not own its targets: releasing it leaves this one alive with its recorded
  // lines.
  Logger::GetInstance(kSingletonRelease);
  // A new logger has no targets.
  Logger::GetInstance()->Log(kLogInfo, "two");
  EXPECT_EQ(target.Lines().size(), 1u);
  Logger::GetInstance(kSingletonRelease);
  // target's destructor finds no logger and does nothing.
}

// Write checks that the whole object is there: a target registered by its base constructor
// (or unregistered by its base destructor) would be written to half-built or half-destroyed.
class CheckedTarget : public LogTarget {
 public:
  static constexpr u32 kAlive = 0xA11CE;
  explicit CheckedTarget(std::atomic<int>* badWrites) : badWrites_(badWrites) {
    // Gives the logging threads a chance to run between the base constructor and the line that
    // marks the object as complete. Register must therefore come last.
    std::this_thread::yield();
    alive_ = kAlive;
    Register();
  }
  ~CheckedTarget() override {
    // Must come first, and must not return while another thread is still inside Write; that thread
    // could otherwise read alive_ as 0. The sleep keeps the dead object around long enough for a
    // late write to be noticed.
    Unregister();
    alive_ = 0;
    Sleep(1);
  }
  void Write(const char*) override {
    if (alive_ != kAlive) badWrites_->fetch_add(1);
    ++writes_;
  }

 private:
  std::atomic<int>* badWrites_;
  // volatile keeps the store of 0 in the destructor, which a compiler could otherwise drop because
  // the object's lifetime is ending.
  volatile u32 alive_ = 0;
  std::atomic<int> writes_{0};
};

TEST_F(LoggerTest, TargetsAreWrittenOnlyWhileWhole) {
  Logger* logger = Fresh();
  std::atomic<bool> stop{false};
  std::atomic<int> badWrites{0};
  std::vector<std::thread> loggers;
  for (int t = 0; t < 3; ++t) {
    loggers.emplace_back([&] {
      while (!stop) logger->Log(kLogInfo, "busy");
    });
  }
  for (int i = 0; i < 100; ++i) {
    // Built and destroyed in each round while three threads log without pause, so registration and
    // removal keep crossing with writes.
    CheckedTarget target(&badWrites);
    std::this_thread::yield();
  }
  stop = true;
  for (auto& thread : loggers) thread.join();
  EXPECT_EQ(badWrites.load(), 0);
  EXPECT_EQ(logger->FindTarget("ZelSDK"), nullptr);
}

TEST_F(LoggerTest, ConcurrentLoggingKeepsEveryLineWhole) {
  Logger* logger = Fresh();
  MemoryTarget target;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // t is captured by value, since the loop changes it while the thread is already running.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 250; ++i) logger->Log(kLogWarn, "thread %d line %d", t, i);
    });
  }
  for (auto& thread : threads) thread.join();
  std::vector<std::string> lines = target.Lines();
  // 4 threads with 250 messages each: a lost or merged line would change the count.
  ASSERT_EQ(lines.size(), 1000u);
  for (const std::string& line : lines) {
    ASSERT_EQ(line.rfind("WARN | ", 0), 0u);
    ASSERT_EQ(line.substr(line.size() - 2), "\r\n");
  }
  EXPECT_EQ(logger->GetSummaryCount(kLogWarn), 1000u);
  EXPECT_LE(logger->GetSummary().size(), Logger::kSummaryLimit);
}

TEST_F(LoggerTest, RegisteredAsSingletonNumberOne) {
  Logger* logger = Logger::GetInstance();
  EXPECT_EQ(logger->GetName(), "Logger");
  // Singletons are released from the highest number to the lowest, so with number 1 the logger
  // outlives those with higher numbers, and they can still log while being released.
  EXPECT_EQ(logger->GetNumber(), 1u);
  EXPECT_EQ(Logger::GetInstance(kSingletonGetOnly), logger);
  EXPECT_EQ(logger->GetExeName(), "foundation_tests");
}

// What the logger knows of the platform comes only through the table handed in at start-up.
TEST_F(LoggerTest, MarkersAndTheExecutableComeFromThePlatformTable) {
  Marker(L"zeldebug");
  EXPECT_EQ(Fresh()->GetLogLevel(), kLogDebug);
  {
    // Both entries are null, which the logger must accept: it falls back to the default level and
    // an empty executable name, although the marker file still exists.
    ScopedSeam<LoggerPlatform> none(&Logger::SetPlatform, LoggerPlatform{nullptr, nullptr});
    Logger* logger = Fresh();
    EXPECT_EQ(logger->GetLogLevel(), kLogInfo) << "no table: no marker is seen";
    EXPECT_EQ(logger->GetExeName(), "");
  }
  // The logger made inside the block was built without the table, so a new one is needed once the
  // scope has put the table back.
  Logger* logger = Fresh();
  EXPECT_EQ(logger->GetLogLevel(), kLogDebug);
  EXPECT_EQ(logger->GetExeName(), "foundation_tests");
}

}  // namespace
}  // namespace zel
