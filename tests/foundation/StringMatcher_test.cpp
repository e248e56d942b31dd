#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/ScopedHandle.h"
#include "foundation/StdStringMatcherRegEx.h"
#include "foundation/StdStringMatcherRegExLimits.h"
#include "foundation/StdStringMatcherRegExS.h"
#include "foundation/StdStringMatcherSimple.h"
#include "foundation/StdStringMatcherWildCard.h"

namespace zel {
namespace {

TEST(StdStringMatcherRegEx, FullMatchIgnoringCase) {
  StdStringMatcherRegEx matcher;
  // The empty expression matches only the empty text.
  EXPECT_EQ(matcher.Compare(L""), 0);
  EXPECT_EQ(matcher.Compare(L"a"), 1);
  matcher.SetPattern(L"ab+");
  EXPECT_EQ(matcher.Compare(L"ABBB"), 0);
  // The expression must cover the whole text: an extra character before or after the matching part
  // is enough to fail.
  EXPECT_EQ(matcher.Compare(L"xabb"), 1);
  EXPECT_EQ(matcher.Compare(L"abbx"), 1);
  matcher.SetPattern(nullptr);
  EXPECT_EQ(matcher.Compare(L""), 0);
}

TEST(StdStringMatcherRegEx, InvalidPatternThrowsAndKeepsTheOldOne) {
  StdStringMatcherRegEx matcher;
  matcher.SetPattern(L"a+");
  EXPECT_THROW(matcher.SetPattern(L"(a"), std::regex_error);
  EXPECT_THROW(matcher.SetPattern(L"[z-a]"), std::regex_error);
  // A refused pattern must not leave the matcher empty or half changed, so "a+" still matches
  // here.
  EXPECT_EQ(matcher.Compare(L"AAA"), 0);
}

TEST(StdStringMatcherRegExS, FullMatchIgnoringCase) {
  StdStringMatcherRegExS matcher;
  EXPECT_EQ(matcher.Compare(""), 0);
  matcher.SetPattern("ab+");
  EXPECT_EQ(matcher.Compare("ABBB"), 0);
  EXPECT_EQ(matcher.Compare("xabb"), 1);
  matcher.SetPattern(".*");
  EXPECT_EQ(matcher.Compare("anything at all"), 0);
  EXPECT_THROW(matcher.SetPattern("(("), std::regex_error);
}

// The engine recursed once per character: "abc.*" against about 7,000 characters overflowed
// the stack and killed the host.
TEST(RegExSafety, LongTextsDoNotExhaustTheStack) {
  // The two texts differ in case as well as in character type, so each long comparison also goes
  // through case folding.
  std::wstring wide = L"abc" + std::wstring(100000, L'x');
  std::string narrow = "ABC" + std::string(100000, 'x');
  StdStringMatcherRegEx matcher;
  StdStringMatcherRegExS matcherS;
  for (const wchar_t* pattern : {L"abc.*", L"(a|b|c|x)*", L"abc(x+)+", L"abc.*y"}) {
    matcher.SetPattern(pattern);
    // Copying character by character is enough to narrow the pattern, because the patterns in this
    // list are plain ASCII.
    std::string narrowPattern(pattern, pattern + std::wcslen(pattern));
    matcherS.SetPattern(narrowPattern.c_str());
    // Only "abc.*y" must fail. The text has no y, so the engine has to give up properly after the
    // whole run of x, not just succeed quickly.
    bool expected = std::wstring(pattern) != L"abc.*y";
    EXPECT_EQ(matcher.Compare(wide) == 0, expected) << narrowPattern;
    EXPECT_EQ(matcherS.Compare(narrow) == 0, expected) << narrowPattern;
  }
}

// Carries the inputs to the small-stack thread and the results back. The matchers are borrowed and
// must outlive the thread. Both results start at -1, so a comparison that never ran can't pass for
// a match.
struct SmallStackJob {
  const StdStringMatcherRegEx* matcher;
  const StdStringMatcherRegExS* matcherS;
  std::wstring wide;
  std::string narrow;
  i32 result = -1;
  i32 resultS = -1;
};

DWORD WINAPI RunSmallStackJob(void* context) {
  auto* job = static_cast<SmallStackJob*>(context);
  job->result = job->matcher->Compare(job->wide);
  job->resultS = job->matcherS->Compare(job->narrow);
  return 0;
}

TEST(RegExSafety, LongTextsAreSafeOnASmallThreadStack) {
  // Host threads often have 1 MB of stack, half of what the test exe's threads get.
  StdStringMatcherRegEx matcher;
  matcher.SetPattern(L"abc.*");
  StdStringMatcherRegExS matcherS;
  matcherS.SetPattern("(a)a(x|y)*");
  SmallStackJob job{&matcher, &matcherS, L"abc" + std::wstring(100000, L'x'),
                    "aa" + std::string(100000, 'x')};
  // The flag makes 1 MB the reserved stack size. Without it the value would be the initial commit,
  // and the reservation could stay at the larger default of the exe.
  ScopedKernelHandle thread(CreateThread(nullptr, 1024 * 1024, &RunSmallStackJob, &job,
                                         STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr));
  ASSERT_TRUE(thread);
  // The job lives on this test's stack, so the wait has no timeout: returning earlier would leave
  // the thread with dangling pointers.
  WaitForSingleObject(thread.Get(), INFINITE);
  EXPECT_EQ(job.result, 0);
  EXPECT_EQ(job.resultS, 0);
}

TEST(RegExSafety, BackReferencesAreRefusedAsTooComplex) {
  // Only the backtracking engine matches back-references, in time exponential in the text:
  // (a|a)*(a|a)*\1b took seconds at 20 characters. Refused like any too complex pattern.
  const char* refused[] = {"(a)\\1.*", "(a|a)*(a|a)*\\1b", "(x)(y)\\2", "((a))\\2+"};
  for (const char* pattern : refused) {
    StdStringMatcherRegExS matcherS;
    matcherS.SetPattern("ab+");
    try {
      matcherS.SetPattern(pattern);
      ADD_FAILURE() << pattern << " was accepted";
    } catch (const std::regex_error& error) {
      // The error code matters as well as the type: a syntax error would also be a
      // std::regex_error, but would mean that the pattern was refused for another reason.
      EXPECT_EQ(error.code(), std::regex_constants::error_complexity) << pattern;
    }
    EXPECT_EQ(matcherS.Compare("ABB"), 0) << "the previous pattern stays";

    StdStringMatcherRegEx matcher;
    matcher.SetPattern(L"ab+");
    std::wstring wide(pattern, pattern + std::strlen(pattern));
    try {
      matcher.SetPattern(wide.c_str());
      ADD_FAILURE() << pattern << " was accepted";
    } catch (const std::regex_error& error) {
      EXPECT_EQ(error.code(), std::regex_constants::error_complexity) << pattern;
    }
    EXPECT_EQ(matcher.Compare(L"ABB"), 0);
  }
  // An escaped backslash before a digit is no back-reference.
  StdStringMatcherRegExS literal;
  // After C++ unescaping the pattern is (a)\\1, meaning an a, one backslash and the digit 1. A
  // check that looked only for a backslash followed by a digit would refuse it, so escapes have to
  // be consumed in pairs.
  literal.SetPattern("(a)\\\\1");
  EXPECT_EQ(literal.Compare("A\\1"), 0);
}

TEST(RegExSafety, OverlongOrDeeplyNestedPatternsAreRefused) {
  StdStringMatcherRegEx matcher;
  // Both limits are inclusive: a pattern of exactly the maximum length or depth works, and one
  // more character or group is refused.
  std::wstring flat(regex_limits::kMaxPatternLength, L'a');
  matcher.SetPattern(flat.c_str());
  EXPECT_EQ(matcher.Compare(std::wstring(flat.size(), L'A')), 0);
  EXPECT_THROW(matcher.SetPattern((flat + L"a").c_str()), std::regex_error);

  int depth = regex_limits::kMaxGroupDepth;
  std::wstring nested = std::wstring(depth, L'(') + L"a" + std::wstring(depth, L')');
  matcher.SetPattern(nested.c_str());
  EXPECT_EQ(matcher.Compare(L"a"), 0);
  std::wstring deeper = L"(" + nested + L")";
  EXPECT_THROW(matcher.SetPattern(deeper.c_str()), std::regex_error);
  // Escaped parentheses are plain characters.
  std::wstring escaped;
  // None of the 200 parentheses is closed, so counting them as groups would break both the depth
  // and the balance of the pattern.
  for (int i = 0; i < 200; ++i) escaped += L"\\(";
  matcher.SetPattern(escaped.c_str());
  EXPECT_EQ(matcher.Compare(std::wstring(200, L'(')), 0);

  StdStringMatcherRegExS matcherS;
  EXPECT_THROW(matcherS.SetPattern(std::string(regex_limits::kMaxPatternLength + 1, 'a').c_str()),
               std::regex_error);
}

TEST(RegExSafety, CountedRepetitionsAreBoundedWhenWrittenOut) {
  // The engine copies a repeated part once per count: "[b]{100000}" cost a second and 450 MB.
  struct Case {
    const char* pattern;
    bool accepted;
    const char* text;
  } cases[] = {
      {"[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}", true,
       "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0"},
      {"b{2048}", true, nullptr},
      {"b{2049}", false, nullptr},
      {"b{1,2048}", true, "bbb"},
      {"b{2048,}", false, nullptr},
      {"[b]{100000}", false, nullptr},
      {".*{5156}", false, nullptr},
      {"(ab){1000}", true, nullptr},
      {"(ab){1025}", false, nullptr},
      {"[a-z]{100}{100}", false, nullptr},
      {"((a){40}){60}", false, nullptr},
      {"b{99999999999999999999}", false, nullptr},
      {"x\\{5000}", true, "x{5000}"},  // an escaped brace counts nothing
  };
  for (const Case& c : cases) {
    StdStringMatcherRegExS matcherS;
    StdStringMatcherRegEx matcher;
    std::string narrow(c.pattern);
    std::wstring wide(narrow.begin(), narrow.end());
    if (c.accepted) {
      EXPECT_NO_THROW(matcherS.SetPattern(c.pattern)) << c.pattern;
      EXPECT_NO_THROW(matcher.SetPattern(wide.c_str())) << c.pattern;
      if (c.text) {
        EXPECT_EQ(matcherS.Compare(c.text), 0) << c.pattern;
        EXPECT_EQ(matcher.Compare(std::wstring(c.text, c.text + std::strlen(c.text))), 0)
            << c.pattern;
      }
    } else {
      EXPECT_THROW(matcherS.SetPattern(c.pattern), std::regex_error) << c.pattern;
      EXPECT_THROW(matcher.SetPattern(wide.c_str()), std::regex_error) << c.pattern;
    }
  }
}

TEST(WildcardToRegex, Translation) {
  EXPECT_EQ(WildcardToRegex(L"*.log"), L".*\\.log");
  // The question mark passes through unchanged and so keeps its regex meaning: the character
  // before it is optional. That is why the table below expects "file?.txt" to match "fil.txt" but
  // not "file1.txt".
  EXPECT_EQ(WildcardToRegex(L"file?.txt"), L"file?\\.txt");
  EXPECT_EQ(WildcardToRegex(L""), L"");
  EXPECT_EQ(WildcardToRegex(nullptr), L"");
  EXPECT_EQ(StdStringMatcherWildCard::SetPatterns(L"*.log;*.txt"), L"(.*\\.log)|(.*\\.txt)");
  // Empty entries are dropped. If one became an empty group, the list would also match the empty
  // text.
  EXPECT_EQ(StdStringMatcherWildCard::SetPatterns(L";;a;;b;"), L"(a)|(b)");
  EXPECT_EQ(StdStringMatcherWildCard::SetPatterns(nullptr), L"");
}

TEST(StdStringMatcherWildCard, Table) {
  struct Case {
    const wchar_t* list;
    const wchar_t* text;
    bool matches;
  } cases[] = {
      {L"a*", L"A", true},           {L"a*", L"abc", true},         {L"a*", L"ba", false},
      {L"a.b", L"a.b", true},        {L"a.b", L"A.B", true},        {L"a.b", L"axb", false},
      {L"file?.txt", L"file.txt", true}, {L"file?.txt", L"fil.txt", true},
      {L"file?.txt", L"file1.txt", false},
      {L"*.log;*.txt", L"X.LOG", true}, {L"*.log;*.txt", L"notes.txt", true},
      {L"*.log;*.txt", L"a.log.bak", false}, {L"*.log;*.txt", L"", false},
  };
  for (const Case& c : cases) {
    StdStringMatcherWildCard matcher(c.list);
    EXPECT_EQ(matcher.Compare(c.text) == 0, c.matches);
  }
  StdStringMatcherWildCard none(nullptr);
  EXPECT_EQ(none.Compare(L""), 0);
  EXPECT_EQ(none.Compare(L"x"), 1);
  // Parentheses aren't escaped by the translation, so this entry leaves a group open and the
  // constructor throws.
  EXPECT_THROW(StdStringMatcherWildCard(L"a(b"), std::regex_error);
}

TEST(StdStringMatcherSimple, Table) {
  struct Case {
    const wchar_t* pattern;
    u32 mode;
    const wchar_t* text;
    bool matches;
  } cases[] = {
      {L"SDK", kMatchContains, L"ZelSDKCore", true},
      {L"sdk", kMatchContains, L"ZelCore", false},
      {L".DLL", kMatchEndsWith, L"x.dll", true},
      {L".DLL", kMatchEndsWith, L"x.dll.bak", false},
      {L"long pattern", kMatchEndsWith, L"short", false},
      {L"abc", kMatchEquals, L"ABC", true},
      {L"abc", kMatchEquals, L"ABCD", false},
      {L"b", kMatchStartsWith, L"ab", false},
      {L"Ze", kMatchStartsWith, L"zelsdk", true},
      {L"", kMatchStartsWith, L"anything", true},
      {L"", kMatchEndsWith, L"anything", true},
      {L"", kMatchContains, L"", true},
      {nullptr, kMatchContains, L"x", true},
      {L"x", 4, L"x", false},
  };
  for (const Case& c : cases) {
    StdStringMatcherSimple matcher(c.pattern, true, c.mode);
    EXPECT_EQ(matcher.Compare(c.text) == 0, c.matches)
        << "mode " << c.mode << " text size " << std::wstring(c.text).size();
  }
  StdStringMatcherSimple order(L"abc", false, kMatchEquals);
  // For kMatchEquals the sign gives the order of the pattern relative to the text: "abc" sorts
  // before "abd", hence negative.
  EXPECT_LT(order.Compare(L"abd"), 0);
  EXPECT_GT(order.Compare(L"abb"), 0);
  // Here the result is no ordering: "b" sorts after "ab", yet the mismatch is reported as -1.
  EXPECT_EQ(StdStringMatcherSimple(L"b", false, kMatchStartsWith).Compare(L"ab"), -1);
  EXPECT_EQ(StdStringMatcherSimple(L"x", false, 9).Compare(L"x"), -1);
}

TEST(StdStringMatcher, UsableThroughTheBaseFromSeveralThreads) {
  std::vector<std::unique_ptr<StdStringMatcher>> matchers;
  matchers.push_back(std::make_unique<StdStringMatcherWildCard>(L"*.log;*.txt"));
  // Case is ignored with false as the second argument too: ".log" has to match the ".LOG" texts
  // below, just as ".DLL" matched "x.dll" with true.
  matchers.push_back(std::make_unique<StdStringMatcherSimple>(L".log", false, kMatchEndsWith));
  std::vector<std::thread> threads;
  // Each thread writes only its own slot, and the vector never grows while they run, so the counts
  // need no lock. They are read after the joins.
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t) {
    // The index is captured by value because the loop changes it while the threads run. The
    // matchers are shared by reference on purpose, so that Compare runs concurrently on the same
    // objects.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        for (auto& m : matchers) {
          if (m->Compare(L"Trace" + std::to_wstring(i) + L".LOG") != 0) ++failures[t];
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int f : failures) EXPECT_EQ(f, 0);
}

}  // namespace
}  // namespace zel
