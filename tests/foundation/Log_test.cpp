/*
 * Checks what reaches the log: the text built from an exception in flight, the lines dropped while
 * a thread is silenced, and whether a log call finds a logger at all. The tests log through the
 * helpers and read the lines back from a LogCapture, which has to be alive before the call under
 * test.
 */
#include "foundation/Log.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>

#include "foundation/Guard.h"
#include "foundation/Logger.h"
#include "tests/support/LogCapture.h"

namespace zel {
namespace {

TEST(LogCaughtException, NamesThePlaceAndTheText) {
  struct Case {
    void (*raise)();
    const char* expected;
  } cases[] = {
      {[] { throw std::runtime_error("boom"); }, "Where::It: exception caught: boom"},
      {[] { throw std::bad_alloc(); }, "Where::It: exception caught: std::bad_alloc"},
      {[] { throw 42; }, "Where::It: unknown exception caught"},
  };
  for (const Case& c : cases) {
    test::LogCapture log;
    try {
      c.raise();
    } catch (...) {
      // Must run inside the handler: it is given just the place and takes the exception from the
      // one being handled.
      LogCaughtException("Where::It");
    }
    EXPECT_EQ(1u, log.Matching(c.expected).size()) << c.expected;
    EXPECT_EQ(1u, log.Matching("ERROR").size()) << c.expected;
  }
}

TEST(LogCaughtException, OutsideACatchClauseReportsAnUnknownException) {
  test::LogCapture log;
  // A bare rethrow with nothing in flight would end the process, so this call has to cope with
  // having no exception.
  LogCaughtException("Where::It");
  EXPECT_TRUE(log.Has("Where::It: unknown exception caught"));
}

TEST(ScopedLogSilence, DropsOnlyTheSilencedThreadsLinesWhileItLives) {
  test::LogCapture log;
  {
    ScopedLogSilence outer;
    {
      // The end of this inner scope must not lift the silence of the outer one.
      ScopedLogSilence inner;
      ZEL_LOG(kLogError, "Silence::Test: %s", "inner");
    }
    ZEL_LOG(kLogError, "Silence::Test: %s", "outer");
    EXPECT_FALSE(IsLogEnabled(kLogError));
    std::thread other([] { ZEL_LOG(kLogError, "Silence::Test: %s", "other thread"); });
    other.join();
  }
  ZEL_LOG(kLogError, "Silence::Test: %s", "after");
  EXPECT_FALSE(log.Has("Silence::Test: inner"));
  EXPECT_FALSE(log.Has("Silence::Test: outer"));
  EXPECT_TRUE(log.Has("Silence::Test: other thread"));
  EXPECT_TRUE(log.Has("Silence::Test: after"));
}

TEST(LogSink, TheLogCallFindsEachNewLoggerAndNoneWhileThereIsNone) {
  Logger::GetInstance(kSingletonRelease);
  EXPECT_FALSE(IsLogEnabled(kLogFatal));
  // The second round shows that a logger made after another has gone is found too.
  for (int round = 0; round < 2; ++round) {
    test::LogCapture log;
    ZEL_LOG(kLogWarn, "Sink::Test: round %d", round);
    EXPECT_TRUE(log.Has("Sink::Test: round " + std::to_string(round)));
  }
  EXPECT_FALSE(IsLogEnabled(kLogFatal));
}

}  // namespace
}  // namespace zel
