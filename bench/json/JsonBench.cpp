// Parses and writes a 1 MB event-like document through JsonValue and through nlohmann-json
// directly, and prints the time of each and their ratio. The two take turns, round by round,
// and the medians are compared, so that load from other processes weighs on both alike.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "foundation/JsonValue.h"

namespace {

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// A lower bound: MakeDocument stops at the first size check that reaches it, so the text is
// somewhat longer.
constexpr size_t kDocumentBytes = 1024 * 1024;

// All values derive from i, so every run parses the same document. The fields cover integers,
// fractions, booleans, null, nested objects, arrays, escapes and text outside ASCII.
Json MakeEvent(int i) {
  Json event;
  event["_command"] = "TrackEvent";
  event["_time"] = 1766730000000LL + i * 137;
  event["_pid"] = 4242 + i % 7;
  event["_urgent"] = i % 11 == 0;
  event["name"] = "feature_used_" + std::to_string(i % 50);
  event["session_id"] = "6f1c2a9e-3b7d-4e21-9c55-" + std::to_string(100000000000 + i);
  // Braces around pairs that each start with a string become an object, while the flat list of
  // strings given to "tags" becomes an array.
  event["product"] = {{"product_name", "Zel Writer"},
                      {"product_line_name", "Zel Office"},
                      {"product_release_id", "2026.1"},
                      {"product_build_id", std::to_string(18000 + i % 13)}};
  // For i = 4 the ratio is 0.25 * 4 = 1.0, a whole number stored as a double, the case
  // AsJsonValueHoldsIt exists for. The duration always ends in .5 and stays a fraction.
  event["props"] = {{"count", i},
                    {"ratio", 0.25 * (i % 97)},
                    {"duration_ms", 12.5 + i % 1000},
                    {"enabled", i % 2 == 0},
                    {"label", "R\xC3\xA9sum\xC3\xA9 \xE2\x82\xAC " + std::to_string(i)},
                    {"escaped", "tab\there \"quoted\" back\\slash\n"},
                    {"missing", nullptr}};
  event["tags"] = {"ui", "toolbar", i % 3 == 0 ? "keyboard" : "mouse"};
  return event;
}

std::string MakeDocument() {
  Json events = Json::array();
  std::string text;
  // Writing the growing document is costly, so its size is renewed only after every 64th event (i
  // = 63, 127 and so on). The loop can therefore end only right after such a dump, and the text
  // holds every event added.
  for (int i = 0; text.size() < kDocumentBytes; ++i) {
    events.push_back(MakeEvent(i));
    if (i % 64 == 63) text = Json{{"events", events}}.dump(4);
  }
  return text;
}

// The value JsonValue holds for a parsed nlohmann value: a double equal to its integer part
// inside the i64 range is an integer, so that both dumps must be the same bytes.
Json AsJsonValueHoldsIt(const Json& value) {
  // Containers are rebuilt element by element, so the number rule reaches every depth.
  if (value.is_object()) {
    Json out = Json::object();
    for (auto it = value.begin(); it != value.end(); ++it) out[it.key()] = AsJsonValueHoldsIt(*it);
    return out;
  }
  if (value.is_array()) {
    Json out = Json::array();
    for (const Json& element : value) out.push_back(AsJsonValueHoldsIt(element));
    return out;
  }
  if (value.is_number()) {
    // All numbers pass through a double, which is exact for integers up to 2^53; the document's
    // largest, the times around 1.77e12, are far below that.
    double d = value.get<double>();
    // The range is tested before the cast, because casting a double outside the i64 range is
    // undefined. The upper bound is exclusive, as 2^63 itself doesn't fit. So 1.0 becomes 1, while
    // 12.5 fails the last comparison and stays a double.
    if (std::isfinite(d) && d >= -9223372036854775808.0 && d < 9223372036854775808.0 &&
        static_cast<double>(static_cast<long long>(d)) == d) {
      return Json(static_cast<long long>(d));
    }
    return Json(d);
  }
  return value;
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Takes a copy, so sorting leaves the caller's samples in the order of the rounds. There must be
// at least one.
double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// One entry per round in each vector. The sum is kept as a sample of its own, since the median of
// the sums need not equal the sum of the two medians.
struct Samples {
  std::vector<double> parse;
  std::vector<double> write;
  std::vector<double> both;
};

// The written text is kept only from the first call that finds the string empty, and after the
// clock has stopped, so the copy isn't timed.
void TimeJsonValue(const zel::DualString& input, Samples& samples, std::string& written) {
  zel::JsonValue value;
  auto start = Clock::now();
  if (!value.Parse(input)) std::abort();
  auto parsed = Clock::now();
  zel::DualString text = value.ToText();
  auto done = Clock::now();
  samples.parse.push_back(Ms(parsed - start));
  samples.write.push_back(Ms(done - parsed));
  samples.both.push_back(Ms(done - start));
  if (written.empty()) written = text.ToString();
}

void TimeNlohmann(const std::string& input, Samples& samples, std::string& written) {
  auto start = Clock::now();
  Json value = Json::parse(input);
  auto parsed = Clock::now();
  // Indent 4 and no ASCII escaping, so the accented label stays UTF-8. The replace handler
  // substitutes invalid UTF-8 instead of throwing.
  std::string text = value.dump(4, ' ', false, Json::error_handler_t::replace);
  auto done = Clock::now();
  samples.parse.push_back(Ms(parsed - start));
  samples.write.push_back(Ms(done - parsed));
  samples.both.push_back(Ms(done - start));
  if (written.empty()) written = text;
}

void PrintRow(const char* label, const std::vector<double>& wrapped,
              const std::vector<double>& direct) {
  double w = Median(wrapped);
  double d = Median(direct);
  std::printf("%-14s %10.2f ms %10.2f ms %8.2fx\n", label, w, d, d > 0 ? w / d : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 30;
  if (rounds < 1) rounds = 1;
  const std::string text = MakeDocument();
  // Converted once, before any timing, so that the JsonValue rounds don't pay for it.
  const zel::DualString input(text);

  Samples wrapped;
  Samples direct;
  std::string wrappedText;
  std::string directText;
  // The first call of each side goes into samples that are never printed; it also fills
  // wrappedText for the comparison at the end.
  Samples warmUp;
  TimeJsonValue(input, warmUp, wrappedText);
  TimeNlohmann(text, warmUp, directText);
  for (int i = 0; i < rounds; ++i) {
    // Alternate who goes first: the second runs on a warmer heap.
    if (i % 2 == 0) {
      TimeJsonValue(input, wrapped, wrappedText);
      TimeNlohmann(text, direct, directText);
    } else {
      TimeNlohmann(text, direct, directText);
      TimeJsonValue(input, wrapped, wrappedText);
    }
  }

  std::printf("document: %zu bytes, written: %zu bytes, %d rounds, medians\n", text.size(),
              wrappedText.size(), rounds);
  // The expected text can't be a plain nlohmann dump: that writes a ratio of 1.0 as "1.0", where
  // JsonValue, holding an integer, writes "1". The numbers are therefore converted first.
  const std::string expected =
      AsJsonValueHoldsIt(Json::parse(text)).dump(4, ' ', false, Json::error_handler_t::replace);
  const bool same = wrappedText == expected;
  std::printf("written text identical to nlohmann's dump of the same value: %s\n",
              same ? "yes" : "NO");
  std::printf("%-14s %13s %13s %9s\n", "", "JsonValue", "nlohmann", "ratio");
  PrintRow("parse", wrapped.parse, direct.parse);
  PrintRow("write", wrapped.write, direct.write);
  PrintRow("parse + write", wrapped.both, direct.both);
  // The exit code reports only whether the texts match; no ratio, however high, makes the run
  // fail.
  return same ? 0 : 1;
}
