// Filters one event-like document through a white list of realistic size (eight facets, 34
// rules with conditions, a reference list and a few regular expressions) and prints the
// median cost per event, of the walk alone and of readiness and the filter manager as a task
// pays them, beside the median cost of parsing the same event's JSON text.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/JsonValue.h"
#include "platform/DataDirectory.h"
#include "platform/FileIo.h"
#include "platform/FileOperations.h"
#include "platform/FilePath.h"
#include "policy/ConfigurationManager.h"
#include "policy/FacetFilterData.h"
#include "policy/FilterManager.h"
#include "policy/Product.h"

namespace {

using Clock = std::chrono::steady_clock;

// Four rules per facet: two with conditions that fail for the event, one that passes.
std::string FacetRules(const std::string& facet, bool regexes) {
  // For "feature" the prefix is "feature_", so the rules name attributes such as feature_name and
  // feature_id. The rules differ between facets only by this prefix and by the pattern for the
  // name.
  std::string p = facet + "_";
  std::string rules = "[";
  // The delimiter x is needed because the condition holds a bracket followed by a quote, after
  // "aborted", which would end a plain raw string there.
  rules += R"x({"conditions": "type == setup && status in (failed, aborted)", "output": {")x" +
           p + R"(a": ".*"}},)";
  // The event's status is "ok", so the second half of this condition fails whatever the scope list
  // gives for "ui.toolbar".
  rules += R"({"conditions": "scope == $scopes && status != ok", "output": {")" + p +
           R"(b": ".*"}},)";
  // This is the rule the event passes, by its status and by its type. The name "feature_.*_ms" is
  // itself a pattern, of the shape of feature_open_ms and feature_close_ms, and the info member is
  // a nested object whose kind refers to the "kinds" list.
  rules += std::string(R"({"conditions": "status == ok || type == click", "output": {")") + p +
           R"(name": )" + (regexes ? R"x("[A-Za-z_]+(Panel|Dialog)?")x" : R"(".*")") + R"(, ")" + p +
           R"(id": ".*", ")" + p + R"(count": ".*", ")" + p + R"(.*_ms": ".*", ")" + p +
           R"(info": {"kind": "$kinds", "size": ".*"}}},)";
  // The last rule has no conditions and names an attribute that the event does not carry. It also
  // ends the array without a comma, as the rules before it each end with one.
  rules += R"({"output": {")" + p + R"(fallback": ".*"}}])";
  return rules;
}

std::string MakeWhitelist() {
  // The list names used here, scopes and kinds, must match the $scopes and $kinds that FacetRules
  // writes.
  std::string filtering = R"({"reference_list": {"scopes": ["app", "doc", "ui.*"],
                              "kinds": ["small", "medium", "large", "x.*"]},)";
  const char* facets[] = {"feature", "ui", "doc", "perf", "net", "print", "share", "help"};
  for (int i = 0; i < 8; ++i) {
    // Only the first three facets (feature, ui, doc) get a real expression for the name; the
    // others use ".*". The comma after each facet is valid JSON only because "product" is appended
    // after the loop.
    filtering += std::string("\"") + facets[i] + "\": " + FacetRules(facets[i], i < 3) + ",";
  }
  filtering += R"("product": [{"output": {"product_name": ".*", "product_id": ".*"}}]})";
  return R"({"version": 1, "expiration": -1, "experiment_dashboard_id": "dash-7",
             "experiment_collection_id": "col-42", "filtering": )" +
         filtering + "}";
}

// The event names four facets, of which the white list has rules for feature, ui and product but
// none for user. Members such as feature_secret, ui_debug and unrelated are named by no rule, so
// the walk also meets attributes it has no output for.
std::string MakeEvent() {
  return R"({"_command": "TrackEvent", "_time": 1766730000000, "_pid": 4242,
    "session_id": "6f1c2a9e-3b7d-4e21-9c55-100000000042", "status": "ok", "type": "click",
    "scope": "ui.toolbar", "duration": 125, "user_id": "u-17", "provider_name": "Zel",
    "facets": ["feature", "ui", "product", "user"],
    "product_line_name": "Zel Office", "product_release_id": "2026.1",
    "product_master_id": "M7", "product_build_id": "18004", "product_name": "Zel Writer",
    "product_id": "zw", "user_locale": "en-US", "user_plan": "pro",
    "feature_name": "FormatPanel", "feature_id": "fmt-1", "feature_count": 3,
    "feature_open_ms": 12.5, "feature_close_ms": 4, "feature_secret": "s3cr3t",
    "feature_info": {"kind": "medium", "size": 12, "path": "C:\\docs\\a.docx"},
    "ui_name": "Toolbar", "ui_id": "tb", "ui_count": 1, "ui_paint_ms": 2.25,
    "ui_debug": {"x": 1}, "unrelated": "dropped", "more": [1, 2, 3]})";
}

// Sorts the samples in place and needs at least one. With an even count it takes the upper of the
// two middle samples: index 10000 of 20000.
double Median(std::vector<double>& samples) {
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

double Micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// The SDK data folder of the run: a fresh folder under the temporary folder.
zel::FilePath& BenchFolder() {
  // A static inside a function, because ProvideFolder is handed over as a plain function pointer
  // and can carry no state of its own.
  static zel::FilePath folder;
  return folder;
}

// Ignores which known folder is asked for, so each request gets the bench folder.
zel::FilePath ProvideFolder(zel::KnownFolder) { return BenchFolder(); }

// Points the data folder at a fresh folder holding the white list as "whitelist.json".
bool PrepareDataFolder(const std::string& whitelist, zel::JsonValue& event) {
  BenchFolder() = zel::AppendPath(zel::GetTempDirectory(), zel::FilePath(L"zel-filter-bench"));
  // Removes what an earlier run may have left under the same fixed name.
  zel::DeleteTree(BenchFolder());
  zel::SetFilePathApiForTesting({&ProvideFolder, nullptr});
  zel::ResetDataDirectoryForTesting();
  zel::ConfigurationManager::SetSeedFoldersForTesting({BenchFolder(), BenchFolder()});
  // The product is taken from the event itself, so that the white list is written to the folder of
  // the product the event belongs to. The folder provider has to be set before this path is asked
  // for.
  zel::Product product(&event);
  zel::FilePath file =
      zel::AppendPath(product.GetProductFolder(), zel::FilePath(L"whitelist.json"));
  zel::CreateDirectories(zel::GetParentPath(file));
  return zel::WriteStringToFile(file, whitelist, nullptr, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  int iterations = argc > 1 ? std::atoi(argv[1]) : 20000;
  // Text that is not a number gives 0 and is raised to 1, which keeps the sample vectors from
  // being empty when Median indexes them.
  if (iterations < 1) iterations = 1;

  zel::FacetFilterData data;
  zel::JsonValue whitelist;
  bool moved = false;
  if (!whitelist.Parse(MakeWhitelist()) ||
      data.AddWhitelist(whitelist, zel::FilePath(L"bench.json"), moved) != 0) {
    std::fprintf(stderr, "white list does not load\n");
    return 1;
  }
  const zel::DualString eventText(MakeEvent());
  zel::JsonValue event;
  if (!event.Parse(eventText)) return 1;

  zel::JsonValue out;
  // This call is not timed; its count of passed attributes is kept for the report.
  int passed = data.Filter(event, out, 0);  // warms the caches
  std::vector<double> filtering;
  std::vector<double> parsing;
  filtering.reserve(iterations);
  parsing.reserve(iterations);
  // The reading parsedAt ends the parse and starts the filter, so no time falls between the two
  // figures. The filter works on the event parsed before the loop, and the fresh copy is destroyed
  // after the last reading, so its destruction is in neither figure.
  for (int i = 0; i < iterations; ++i) {
    auto start = Clock::now();
    zel::JsonValue parsed;
    parsed.Parse(eventText);
    auto parsedAt = Clock::now();
    data.Filter(event, out, 0);
    auto filteredAt = Clock::now();
    parsing.push_back(Micros(parsedAt - start));
    filtering.push_back(Micros(filteredAt - parsedAt));
  }
  double filterMedian = Median(filtering);
  double parseMedian = Median(parsing);

  // The same event as a task filters it: readiness, then the filter manager's Filter.
  std::vector<double> managed;
  bool ready = false;
  if (PrepareDataFolder(MakeWhitelist(), event)) {
    zel::FilterManager* manager = zel::FilterManager::GetInstance();
    // Asked once before timing: when the manager is not ready the loop does not run, managed stays
    // empty and the report says so instead of giving a median.
    ready = manager->IsReady(event);
    managed.reserve(iterations);
    for (int i = 0; i < iterations && ready; ++i) {
      auto start = Clock::now();
      zel::JsonValue filtered;
      // Readiness is asked again for each event because its cost belongs to the figure.
      if (manager->IsReady(event)) manager->Filter(event, filtered, 0);
      managed.push_back(Micros(Clock::now() - start));
    }
    // The manager is released before the folder holding its white list is deleted.
    zel::FilterManager::GetInstance(zel::kSingletonRelease);
    zel::DeleteTree(BenchFolder());
  }
  std::printf("white list: 34 rules in 9 facets; event: %zu bytes, %d attributes passed, "
              "%d out members\n",
              eventText.Length(), passed, out.Size());
  std::printf("filter walk per event p50: %.1f us\n", filterMedian);
  if (!managed.empty()) {
    std::printf("readiness and filter manager per event p50: %.1f us\n", Median(managed));
  } else {
    std::printf("readiness and filter manager: white list not ready\n");
  }
  std::printf("parse of the same event p50 (floor): %.1f us\n", parseMedian);
  std::printf("ratio filter/parse: %.2f (%d iterations)\n", filterMedian / parseMedian,
              iterations);
  if (!managed.empty()) {
    std::printf("ratio readiness and filter manager/parse: %.2f\n", Median(managed) / parseMedian);
  }
  return 0;
}
