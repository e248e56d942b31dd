// The four Track exports through the loaded DLL: what they accept and what the host's
// "TrackAPI" uploads then carry.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "tests/dll/TrackLibraryTest.h"

namespace zel::test {
namespace {

using nlohmann::json;

// Each test starts with an open host session whose id is kept in session. The tests then record
// through the raw exports or Code(), force or await the upload, and read it back with Uploads()
// and EventNamed().
class TrackExports : public TrackLibraryTest {
 protected:
  void SetUp() override {
    TrackLibraryTest::SetUp();
    // ASSERT_TRUE in the base SetUp returns from that function alone, so without this check a
    // library that failed to load would still be sent "Initialize".
    if (HasFatalFailure()) return;
    session = OpenHostSession();
    ASSERT_FALSE(session.empty());
  }
  // Uploads what was counted and waits until every queued task is written.
  void Flush() { ASSERT_EQ(0, Code("FlushEvent", json::object())); }
  // Picks one event out of an upload by the two keys it is grouped under, session id and event
  // name. The id "" selects the calls made without a session.
  static json EventNamed(const json& upload, const std::string& sessionId,
                         const std::string& name) {
    // On a const json, operator[] adds nothing and requires the key to exist, so sessionId must be
    // one that the upload carries.
    for (const json& event : upload["_track_session_data"][sessionId]["_track_events_data"]) {
      if (event.value("event_name", std::string()) == name) return event;
    }
    // A missing event gives a null json. Calling value() on it throws a type error instead of
    // returning the default, so such a check fails rather than comparing -1.
    return json();
  }

  std::string session;
};

// Runs each call once in table order, then checks the sum of their effects in a single upload.
// Code 3 marks a refused call, which must leave nothing behind in the counts.
TEST_F(TrackExports, NullArgumentsOfEachExport) {
  const char* s = session.c_str();
  struct Case {
    const char* what;
    std::function<int()> call;
    int expected;
  } cases[] = {
      {"TrackAPI takes nulls as \"\"",
       [&] { return core.TrackAPI(nullptr, 1, 2, 10, nullptr, nullptr, nullptr); }, 0},
      {"TrackMicroEvent needs an event",
       [&] { return core.TrackMicroEvent(s, nullptr, "m", 1, nullptr); }, 3},
      {"TrackMicroEvent: no session, no module, count 0",
       [&] { return core.TrackMicroEvent(nullptr, "micro", nullptr, 0, nullptr); }, 0},
      {"TrackMicroEvent: count -5",
       [&] { return core.TrackMicroEvent(s, "micro", "m", -5, nullptr); }, 0},
      {"TrackEventDuration needs an event",
       [&] { return core.TrackEventDuration(s, nullptr, 1, "m", nullptr); }, 3},
      {"TrackEventDuration",
       [&] { return core.TrackEventDuration(nullptr, "timed", 1234, nullptr, nullptr); }, 0},
      {"TrackEventDuration: negative without metadata",
       [&] { return core.TrackEventDuration(s, "timed", -1, "m", nullptr); }, 3},
      {"TrackEventDuration: negative with metadata",
       [&] {
         return core.TrackEventDuration(s, "timed", -1, "m", R"({"component_metrics":{"c":1}})");
       },
       0},
      {"AddMetricValue needs an event",
       [&] { return core.AddMetricValue(s, nullptr, "m", "x", 1, 1, nullptr); }, 3},
      {"AddMetricValue: null metric name",
       [&] { return core.AddMetricValue(nullptr, "measured", nullptr, nullptr, 4, 1, nullptr); },
       0},
  };
  for (const Case& c : cases) EXPECT_EQ(c.expected, c.call()) << c.what;
  Flush();
  std::vector<json> uploads = Uploads("microevent");
  // Calls with and without a session share one upload under the host's session id, and are kept
  // apart only by the inner session key.
  ASSERT_EQ(1u, uploads.size());
  const json& upload = uploads[0];
  EXPECT_EQ(session, upload.value("session_id", std::string()));

  json unnamed = EventNamed(upload, "", "");
  // These are the numbers of the TrackAPI case: 2 is its count, and its duration of 10 is uploaded
  // as 0.01, a thousandth. The duration is not multiplied by the count.
  EXPECT_EQ(2, unnamed.value("total_count", -1));
  EXPECT_DOUBLE_EQ(0.01, unnamed.value("total_duration", -1.0));
  EXPECT_EQ("", unnamed.value("api_module_name", std::string("?")));
  // Counts below 1 are recorded as 1: the call without a session passed 0, the one with a session
  // passed -5.
  EXPECT_EQ(1, EventNamed(upload, "", "micro").value("total_count", -1));
  EXPECT_EQ(1, EventNamed(upload, session, "micro").value("total_count", -1));
  EXPECT_DOUBLE_EQ(1.234, EventNamed(upload, "", "timed").value("total_duration", -1.0));
  // The negative duration was accepted only for its metadata and adds 0.0 to the total; counted as
  // it stands, it would give -0.001.
  EXPECT_DOUBLE_EQ(0.0, EventNamed(upload, session, "timed").value("total_duration", -1.0));
  // The component metrics from the metadata land on the session's entry, not on the "timed" event
  // that brought them.
  EXPECT_EQ(json({{"c", 1}}), upload["_track_session_data"][session]["component_metrics"]);
  EXPECT_EQ(json::parse(R"([{"name":"","value":4,"aggregation_type":"Sum"}])"),
            EventNamed(upload, "", "measured")["metrics"]);
}

// A flush with nothing recorded writes no upload, and a flush takes the counts with it. The second
// of the two flushes in a row therefore adds no file, and the count stays 3 in one upload.
TEST_F(TrackExports, FlushEventUploadsOnlyWhatWasRecordedSince) {
  Flush();
  EXPECT_TRUE(Uploads("microevent").empty());
  ASSERT_EQ(0, core.TrackMicroEvent(session.c_str(), "e", "m", 3, nullptr));
  Flush();
  Flush();
  std::vector<json> uploads = Uploads("microevent");
  ASSERT_EQ(1u, uploads.size());
  EXPECT_EQ(3, EventNamed(uploads[0], session, "e").value("total_count", -1));
  EXPECT_EQ("Demo", uploads[0].value("product_line_name", std::string()));
}

TEST_F(TrackExports, ANewModuleIsAnnouncedAtOnce) {
  ASSERT_EQ(0, Code("RegisterModule",
                    {{"session_id", session}, {"module_name", "Editor"}, {"module_type", 2}}));
  // Without any flush: the announcement is its own task.
  ASSERT_TRUE(WaitFor([&] { return Uploads("module").size() == 1; }));
  // "Editor" is already registered, so this call must not announce it again. "Viewer" is first met
  // in the next call, which makes two announcements in total.
  ASSERT_EQ(0, core.TrackAPI(session.c_str(), 1, 1, 5, "Save", "Editor", nullptr));
  ASSERT_EQ(0, core.TrackAPI(session.c_str(), 1, 1, 5, "Open", "Viewer", nullptr));
  Flush();
  std::vector<json> modules = Uploads("module");
  ASSERT_EQ(2u, modules.size());
  std::vector<std::string> announced;
  for (const json& module : modules) {
    EXPECT_EQ(session, module.value("session_id", std::string()));
    for (const json& item : module["_track_session_data"][session]["_track_events_data"]) {
      announced.push_back(item.value("api_module_name", std::string()) + ":" +
                          item.value("api_module_type", std::string()));
    }
  }
  // Sorting makes the comparison independent of the order in which the uploads are read back.
  std::sort(announced.begin(), announced.end());
  EXPECT_EQ((std::vector<std::string>{"Editor:Internal", "Viewer:External"}), announced);
}

TEST_F(TrackExports, TheEndOfTheSessionUploadsItsCounts) {
  ASSERT_EQ(0, core.TrackMicroEvent(session.c_str(), "mine", "m", 1, nullptr));
  ASSERT_EQ(0, core.TrackMicroEvent(nullptr, "unsessioned", "m", 1, nullptr));
  ASSERT_EQ(0, Code("UnInitialize", {{"session_id", session}}));
  std::vector<json> uploads;
  // No flush is sent here, so the upload has to be polled for. The assignment inside the condition
  // keeps the last list read for the checks below.
  ASSERT_TRUE(WaitFor([&] { return (uploads = Uploads("microevent")).size() == 1; }));
  EXPECT_EQ(session, uploads[0].value("session_id", std::string()));
  EXPECT_FALSE(EventNamed(uploads[0], session, "mine").is_null());
  // It was the host's session: the calls without one went with it.
  EXPECT_FALSE(EventNamed(uploads[0], "", "unsessioned").is_null());
}

}  // namespace
}  // namespace zel::test
