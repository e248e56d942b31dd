/*
 * Checks how a callback record passes its arguments for each way of making one, and how it behaves
 * when unset, copied, reset or assigned to itself. RecordArgs packs both arguments into one
 * number, so a swapped or missing argument shows in the result. The last test covers the named
 * map, where storing an unset record removes the entry.
 */
#include "foundation/CallbackHolder.h"

#include <gtest/gtest.h>

#include <memory>

namespace zel {
namespace {

int RecordArgs(u64 first, u64 second) {
  return static_cast<int>(first * 100 + second);
}

TEST(CallbackHolder, ArgumentOrderPerKind) {
  // With no context the second argument arrives as 0: 7 * 100 + 0 = 700.
  EXPECT_EQ(CallbackHolder::FromFunction(&RecordArgs).Invoke(u64{7}), 700);
  EXPECT_EQ(CallbackHolder::FromFunctionAndContext(&RecordArgs, 3).Invoke(u64{7}), 703);
  // Kind 2: the object comes first, then the argument.
  EXPECT_EQ(CallbackHolder::FromMember(&RecordArgs, reinterpret_cast<void*>(3)).Invoke(u64{7}), 307);
  auto std = CallbackHolder::FromStdFunction([](u64 arg) { return static_cast<int>(arg) + 1; });
  EXPECT_EQ(std.Invoke(u64{41}), 42);
  EXPECT_EQ(std.kind(), 3u);
}

TEST(CallbackHolder, UnsetIsHarmless) {
  CallbackHolder empty;
  EXPECT_FALSE(empty.IsSet());
  EXPECT_EQ(empty.Invoke(u64{1}), 0);
  empty.InvokeVoid(u64{1});
  EXPECT_FALSE(CallbackHolder::FromFunction(nullptr).IsSet());
}

TEST(CallbackHolder, EmptyStdFunctionThrowsBadFunctionCall) {
  // The holder wraps a std::function that has no target. Unlike an unset holder, which returns 0,
  // invoking it throws.
  auto holder = CallbackHolder::FromStdFunction(CallbackFunction());
  EXPECT_THROW(holder.Invoke(u64{0}), std::bad_function_call);
}

TEST(CallbackHolder, CopyOfKind3OutlivesTheOriginal) {
  auto shared = std::make_shared<int>(5);
  CallbackHolder copy;
  {
    // The lambda shares ownership of the 5, so the copy still computes 5 + 1 after the original is
    // reset and destroyed.
    auto original = CallbackHolder::FromStdFunction([shared](u64 arg) { return *shared + int(arg); });
    copy = original;
    original.Reset();
    EXPECT_FALSE(original.IsSet());
  }
  EXPECT_EQ(copy.Invoke(u64{1}), 6);
}

TEST(CallbackHolder, SelfAssignmentKeepsTheRecord) {
  auto holder = CallbackHolder::FromStdFunction([](u64) { return 9; });
  CallbackHolder& alias = holder;
  // An assignment that released its own record before copying would lose the callable here.
  holder = alias;
  EXPECT_EQ(holder.Invoke(u64{0}), 9);
  holder = std::move(alias);
  EXPECT_EQ(holder.Invoke(u64{0}), 9);
}

TEST(SetNamedCallback, InsertsReplacesAndErases) {
  std::map<std::string, CallbackHolder> map;
  SetNamedCallback(map, "a", CallbackHolder::FromFunctionAndContext(&RecordArgs, 1));
  SetNamedCallback(map, "b", CallbackHolder::FromFunctionAndContext(&RecordArgs, 2));
  SetNamedCallback(map, "a", CallbackHolder::FromFunctionAndContext(&RecordArgs, 3));
  EXPECT_EQ(map.at("a").Invoke(u64{0}), 3);
  SetNamedCallback(map, "a", CallbackHolder());
  EXPECT_EQ(map.count("a"), 0u);
  EXPECT_EQ(map.at("b").Invoke(u64{0}), 2);
}

}  // namespace
}  // namespace zel
