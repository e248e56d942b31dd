// The message reference docs/messages.md against the handler's message map: every bound name
// has its section (a line `### "Name"`), and every section names a bound message.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "core/library/ZelSDKCoreMessageHandler.h"
#include "foundation/SingletonManager.h"
#include "tests/policy/DataFolderScope.h"
#include "tests/support/TempDir.h"

namespace zel::test {
namespace {

// The document beside this source tree; under Wine the Unix root is drive Z:.
std::string ReferencePath() {
  std::string path = __FILE__;
  path.resize(path.size() - std::string("tests/core/library/MessageReference_test.cpp").size());
  path += "docs/messages.md";
  if (!path.empty() && path[0] == '/') path = "Z:" + path;
  return path;
}

// The names of the `### "Name"` headings, with the number of times each appears.
std::multiset<std::string> DocumentedNames(const std::string& text) {
  std::multiset<std::string> names;
  std::istringstream lines(text);
  const std::string open = "### \"";
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.compare(0, open.size(), open) != 0 || line.size() < open.size() + 2 ||
        line.back() != '"') {
      continue;
    }
    names.insert(line.substr(open.size(), line.size() - open.size() - 1));
  }
  return names;
}

class MessageReference : public ::testing::Test {
 protected:
  void TearDown() override { SingletonManager::GetManager(kSingletonRelease); }
  TempDir temp_;
  DataFolderScope data_{temp_.path()};
};

TEST_F(MessageReference, NamesEveryBoundMessageOnceAndNoOther) {
  std::ifstream in(ReferencePath(), std::ios::binary);
  ASSERT_TRUE(in.good()) << ReferencePath();
  std::stringstream text;
  text << in.rdbuf();
  const std::multiset<std::string> documented = DocumentedNames(text.str());

  ZelSDKCoreMessageHandler* handler = ZelSDKCoreMessageHandler::GetInstance(kSingletonGetOrCreate);
  ASSERT_NE(nullptr, handler);
  const std::vector<std::string> bound = handler->OperationNames();
  ASSERT_FALSE(bound.empty());
  for (const std::string& name : bound) {
    EXPECT_EQ(1u, documented.count(name)) << "\"" << name << "\" in docs/messages.md";
  }
  const std::set<std::string> boundSet(bound.begin(), bound.end());
  for (const std::string& name : std::set<std::string>(documented.begin(), documented.end())) {
    EXPECT_TRUE(boundSet.count(name)) << "docs/messages.md names \"" << name
                                      << "\", which no operation is bound to";
  }
  EXPECT_EQ(bound.size(), documented.size());
}

TEST(MessageReferenceHeadings, AreReadOnlyFromExactHeadingLines) {
  const std::multiset<std::string> names = DocumentedNames(
      "## \"Group\"\n### \"TrackEvent\"\r\n#### \"Nested\"\n### TrackAPI\n"
      "text ### \"Inline\"\n### \"HeartBeat\" extra\n### \"\"\n### \"FlushEvent\"");
  EXPECT_EQ((std::multiset<std::string>{"TrackEvent", "FlushEvent"}), names);
}

}  // namespace
}  // namespace zel::test
