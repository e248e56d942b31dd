/*
 * Checks the command line text that BuildCommandLine joins from separate items. Simple cases
 * compare the exact text; the quoting rules are checked by a round trip, in which
 * CommandLineToArgvW splits the line again and must return the same items.
 */
#include "platform/CommandLine.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <shellapi.h>

#include "foundation/ScopedHandle.h"

namespace zel {
namespace {

// CommandLineToArgvW returns the pointers and strings in one local memory block, so a single
// release frees them and the strings are copied out first. If it fails, the null pointer leaves
// the list empty.
std::vector<std::wstring> ReadBack(const std::wstring& line) {
  int count = 0;
  ScopedLocalMemory argv(reinterpret_cast<HLOCAL>(CommandLineToArgvW(line.c_str(), &count)));
  std::vector<std::wstring> items;
  auto* strings = static_cast<wchar_t**>(argv.Get());
  for (int i = 0; strings && i < count; ++i) items.emplace_back(strings[i]);
  return items;
}

TEST(BuildCommandLine, QuotesPathsWithBlanksAndLeavesPlainItems) {
  EXPECT_EQ(BuildCommandLine({L"C:\\Program Files\\S\\svc.exe", L"-f", L"C:\\data dir", L"-im"}),
            L"\"C:\\Program Files\\S\\svc.exe\" -f \"C:\\data dir\" -im");
}

TEST(BuildCommandLine, EmptyItemsLeaveNoExtraSeparator) {
  // Empty items are dropped, so they cannot survive a round trip and do not appear in the lists
  // below.
  EXPECT_EQ(BuildCommandLine({L"", L"a.exe", L"", L"-f", L"", L"-im", L""}), L"a.exe -f -im");
  EXPECT_EQ(BuildCommandLine({}), L"");
}

TEST(BuildCommandLine, EveryArgumentArrivesUnchangedThroughCommandLineToArgvW) {
  const std::vector<std::wstring> arguments = {
      L"-f",
      L"C:\\data dir",
      L"C:\\data dir\\",        // trailing backslash inside quotes
      L"C:\\plain\\",           // trailing backslash, no quoting needed
      L"tab\there",
      L"say \"hi\"",
      L"\"",
      L"\"already quoted\"",
      L"back\\\\\"slash quote",
      L"a\\\\b c\\\\",
      L"\\\\server\\share dir\\",
      L"unicode \u00e9\u4e2d",
  };
  // Windows parses the program name by simpler rules than the arguments, so it is tried both with
  // and without quotes.
  for (const wchar_t* exe : {L"C:\\Program Files\\S\\svc.exe", L"C:\\svc.exe"}) {
    std::vector<std::wstring> items = {exe};
    items.insert(items.end(), arguments.begin(), arguments.end());
    std::wstring line = BuildCommandLine(items);
    EXPECT_EQ(ReadBack(line), items) << std::string(line.begin(), line.end());
  }
}

TEST(BuildCommandLine, EachArgumentAloneRoundTrips) {
  // The item x, blank, backslash needs quotes, and its backslash must then be doubled, or it would
  // escape the closing quote.
  for (const std::wstring& argument : {std::wstring(L"x\\"), std::wstring(L"x \\"), std::wstring(L"\\\""),
                                       std::wstring(L" "), std::wstring(L"\t\t"), std::wstring(L"a\"b")}) {
    std::vector<std::wstring> items = {L"p.exe", argument};
    EXPECT_EQ(ReadBack(BuildCommandLine(items)), items);
  }
}

}  // namespace
}  // namespace zel
