// Parses and writes a 1 MB event-like document through JsonValue and through nlohmann-json
// directly, and prints the time of each and their ratio.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "foundation/JsonValue.h"

namespace {

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr size_t kDocumentBytes = 1024 * 1024;

Json MakeEvent(int i) {
  Json event;
  event["_command"] = "TrackEvent";
  event["_time"] = 1766730000000LL + i * 137;
  event["_pid"] = 4242 + i % 7;
  event["_urgent"] = i % 11 == 0;
  event["name"] = "feature_used_" + std::to_string(i % 50);
  event["session_id"] = "6f1c2a9e-3b7d-4e21-9c55-" + std::to_string(100000000000 + i);
  event["product"] = {{"product_name", "Zel Writer"},
                      {"product_line_name", "Zel Office"},
                      {"product_release_id", "2026.1"},
                      {"product_build_id", std::to_string(18000 + i % 13)}};
  event["props"] = {{"count", i},
                    {"ratio", 0.25 * (i % 97)},
                    {"duration_ms", 12.5 + i % 1000},
                    {"enabled", i % 2 == 0},
                    {"label", "R\xC3\xA9sum\xC3\xA9 \xE2\x82\xAC " + std::to_string(i)},
                    {"missing", nullptr}};
  event["tags"] = {"ui", "toolbar", i % 3 == 0 ? "keyboard" : "mouse"};
  return event;
}

std::string MakeDocument() {
  Json events = Json::array();
  std::string text;
  for (int i = 0; text.size() < kDocumentBytes; ++i) {
    events.push_back(MakeEvent(i));
    if (i % 64 == 63) text = Json{{"events", events}}.dump(4);
  }
  return text;
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

struct Timing {
  double parse = 0;
  double write = 0;
  size_t written = 0;
};

Timing RunJsonValue(const std::string& text, int iterations, std::string& out) {
  Timing t;
  const zel::DualString input(text);
  for (int i = 0; i < iterations; ++i) {
    zel::JsonValue value;
    auto start = Clock::now();
    if (!value.Parse(input)) std::abort();
    auto parsed = Clock::now();
    zel::DualString written = value.ToText();
    auto done = Clock::now();
    t.parse += Seconds(parsed - start);
    t.write += Seconds(done - parsed);
    t.written = written.Length();
    if (i == 0) out = written.ToString();
  }
  return t;
}

Timing RunNlohmann(const std::string& text, int iterations, std::string& out) {
  Timing t;
  for (int i = 0; i < iterations; ++i) {
    auto start = Clock::now();
    Json value = Json::parse(text);
    auto parsed = Clock::now();
    std::string written = value.dump(4, ' ', false, Json::error_handler_t::replace);
    auto done = Clock::now();
    t.parse += Seconds(parsed - start);
    t.write += Seconds(done - parsed);
    t.written = written.size();
    if (i == 0) out = written;
  }
  return t;
}

void PrintRow(const char* label, double wrapped, double direct, int iterations) {
  std::printf("%-14s %10.2f ms %10.2f ms %8.2fx\n", label, 1000 * wrapped / iterations,
              1000 * direct / iterations, direct > 0 ? wrapped / direct : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
  int iterations = argc > 1 ? std::atoi(argv[1]) : 20;
  if (iterations < 1) iterations = 1;
  const std::string text = MakeDocument();

  std::string wrappedText;
  std::string directText;
  RunJsonValue(text, 1, wrappedText);  // warm-up
  RunNlohmann(text, 1, directText);
  Timing wrapped = RunJsonValue(text, iterations, wrappedText);
  Timing direct = RunNlohmann(text, iterations, directText);

  std::printf("document: %zu bytes, written: %zu bytes, %d iterations\n", text.size(),
              wrapped.written, iterations);
  // The texts differ where a whole double is written without a fraction (1.0 as 1); the
  // documents must still be equal.
  const bool same = Json::parse(wrappedText) == Json::parse(directText);
  std::printf("same document written: %s\n", same ? "yes" : "NO");
  std::printf("%-14s %13s %13s %9s\n", "", "JsonValue", "nlohmann", "ratio");
  PrintRow("parse", wrapped.parse, direct.parse, iterations);
  PrintRow("write", wrapped.write, direct.write, iterations);
  PrintRow("parse + write", wrapped.parse + wrapped.write, direct.parse + direct.write,
           iterations);
  return same ? 0 : 1;
}
