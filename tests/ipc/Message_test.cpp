/*
 * Tests the message framing, the splitting of a byte stream back into messages, the id generator
 * and the log sink. A frame is a 49-byte head (a 7-character length, a 3-character type and a
 * 36-character id, each followed by a bar) and then the payload. ToString writes it, ParseContent
 * reads a single frame, FromString splits a buffer and hands back the unread tail, and FromPending
 * does the same over bytes kept between calls. Damaged input is judged by the messages that still
 * come out and by the log lines a LogRecorder catches.
 */
#include "ipc/Message.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>

#include "tests/ipc/IpcTestSupport.h"

namespace zel::ipc {
namespace {

using test::LogRecorder;

// The width counts characters, the minus sign included, so zeros go in front of the sign: -5 at
// width 3 is "0-5". Text already longer than the width is kept whole, and a width of zero or below
// adds nothing.
TEST(ZeroPad, Table) {
  struct Case {
    i32 value, width;
    const char* expected;
  } cases[] = {{5, 3, "005"},  {12345, 3, "12345"}, {-5, 3, "0-5"}, {7, 0, "7"},
               {7, -2, "7"},   {0, 7, "0000000"},   {49, 7, "0000049"}};
  for (const Case& c : cases) {
    EXPECT_EQ(ZeroPad(c.value, c.width), c.expected) << c.value << " at " << c.width;
  }
}

TEST(Message, FrameLengthAfterSetContent) {
  Message m;
  // Until SetContent runs, the length field is all zeros, although the id is there already. Even
  // SetContent("") brings it to 49, the size of the head alone.
  EXPECT_EQ(m.ToString().substr(0, 12), "0000000|000|");
  EXPECT_EQ(m.GetId().size(), 36u);
  m.SetContent("");
  EXPECT_EQ(m.ToString().substr(0, 12), "0000049|000|");
  EXPECT_EQ(m.ToString().size(), 49u);
  m.SetContent("abc");
  EXPECT_EQ(m.ToString(), "0000052|000|" + m.GetId() + "|abc");
  EXPECT_EQ(m.GetContentLength(), 3);
  // A reply gets its type and id after the content: the length stays right.
  m.SetType(2);
  m.SetId(GenerateMessageId());
  EXPECT_EQ(m.ToString().size(), 52u);
  EXPECT_EQ(m.ToString().substr(0, 12), "0000052|002|");
}

TEST(Message, EqualityIgnoresType) {
  Message a;
  a.SetContent("x");
  Message b = a;
  b.SetType(1);
  EXPECT_TRUE(a == b);
  b.SetContent("y");
  EXPECT_FALSE(a == b);
}

TEST(Message, PayloadWithDelimiterRoundTrips) {
  Message m;
  // Only the bars at offsets 7, 11 and 48 separate fields. From offset 49 up to the stated length
  // everything is payload, so its own bars must come back unchanged, even when doubled or last.
  m.SetContent("a|b||c|");
  m.SetType(1);
  std::string remainder;
  auto out = Message::FromString(m.ToString(), remainder);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].GetContent(), "a|b||c|");
  EXPECT_EQ(out[0].GetType(), 1);
  EXPECT_EQ(out[0].GetId(), m.GetId());
  EXPECT_TRUE(out[0] == m);
  EXPECT_EQ(remainder, "");
}

TEST(Message, ParseContentFailuresLogWarn) {
  // The 56-byte frame is damaged at fixed offsets: 7, 11 and 48 hold the bars, 8 to 10 the type.
  // Cutting it to 48 bytes loses the last bar with the payload and leaves it one byte below the
  // minimum.
  std::string good = test::MakeFrame("payload");
  struct Case {
    std::string frame;
    std::string warn;
  } cases[] = {
      {good.substr(0, 48), "Message::ParseContent: content too short. length=48 minimum=49. content: "},
      {good.substr(0, 7) + "#" + good.substr(8),
       "Message::ParseContent: missing delimiter after length field. content: "},
      {good.substr(0, 11) + "#" + good.substr(12),
       "Message::ParseContent: missing delimiter after type field. content: "},
      {good.substr(0, 8) + "0a1" + good.substr(11),
       "Message::ParseContent: non-numeric type_str. content: "},
      {good.substr(0, 48) + "#" + good.substr(49),
       "Message::ParseContent: missing delimiter after uuid field. content: "},
  };
  for (const Case& c : cases) {
    LogRecorder log;
    Message m = Message::ParseContent(c.frame);
    EXPECT_EQ(log.Count("Warn", c.warn), 1) << log.Dump();
    EXPECT_EQ(log.Lines().size(), 1u);
    if (!log.Lines().empty()) {
      EXPECT_EQ(log.Lines()[0].text, c.warn + c.frame);
    }
    EXPECT_TRUE(m.IsEmpty());
    EXPECT_EQ(m.GetType(), 0);
    EXPECT_EQ(m.GetLengthField(), "0000000");
  }
}

// ParseContent checks the shape of a frame, not its meaning: type 7 is kept, and a length field of
// 1 on a 50-byte frame neither cuts the payload nor causes a refusal. Cutting by length is the
// work of FromString.
TEST(Message, ParseContentKeepsUnknownTypeAndRawLength) {
  std::string frame = test::MakeFrame("p", 7);
  Message m = Message::ParseContent(frame);
  EXPECT_EQ(m.GetType(), 7);
  EXPECT_EQ(m.GetContent(), "p");
  // The length field is taken as it stands.
  Message odd = Message::ParseContent("0000001" + frame.substr(7));
  EXPECT_EQ(odd.GetLengthField(), "0000001");
  EXPECT_EQ(odd.GetContent(), "p");
}

TEST(FromString, ShortDataBecomesRemainder) {
  std::string remainder = "old";
  auto out = Message::FromString("000012", remainder);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(remainder, "000012");
}

std::vector<Message> SomeMessages() {
  std::vector<Message> all;
  const char* payloads[] = {"first", "", "with|bar", "x", "last payload here"};
  i32 type = 0;
  for (const char* p : payloads) {
    Message m;
    m.SetContent(p);
    m.SetType(type++ % 3);
    all.push_back(m);
  }
  return all;
}

TEST(FromString, SplitAtEveryBytePositionYieldsTheSameMessages) {
  std::vector<Message> expected = SomeMessages();
  std::string stream;
  for (const Message& m : expected) stream += m.ToString();
  for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
    std::string remainder;
    auto got = Message::FromString(stream.substr(0, cut), remainder);
    // The joined string is a temporary made before the call, so FromString can overwrite remainder
    // while it reads the data.
    auto rest = Message::FromString(remainder + stream.substr(cut), remainder);
    got.insert(got.end(), rest.begin(), rest.end());
    ASSERT_EQ(got.size(), expected.size()) << "cut at " << cut;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_TRUE(got[i] == expected[i]) << "cut at " << cut << " message " << i;
      EXPECT_EQ(got[i].GetType(), expected[i].GetType());
    }
    EXPECT_EQ(remainder, "") << "cut at " << cut;
  }
}

TEST(FromString, TwoFramesAndAHalf) {
  auto all = SomeMessages();
  std::string third = all[2].ToString();
  std::string data = all[0].ToString() + all[1].ToString() + third.substr(0, 20);
  std::string remainder;
  auto out = Message::FromString(data, remainder);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(remainder, third.substr(0, 20));
  out = Message::FromString(remainder + third.substr(20), remainder);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_TRUE(out[0] == all[2]);
}

TEST(FromString, ShortLengthFieldCutsAndWarns) {
  LogRecorder log;
  std::string frame = test::MakeFrame("abcdefghijklmnop");
  // The undamaged frame is 65 bytes long. With the field saying 30 and just 30 bytes given,
  // FromString sees a complete frame, ParseContent finds it shorter than 49 and warns, and a
  // default message takes its place in the result.
  std::string damaged = "0000030" + frame.substr(7);
  std::string next = test::MakeFrame("next");
  std::string remainder;
  auto out = Message::FromString(damaged.substr(0, 30), remainder);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_TRUE(out[0].IsEmpty());
  EXPECT_EQ(log.Count("Warn", "Message::ParseContent: content too short. length=30"), 1);
  EXPECT_EQ(remainder, "");
}

TEST(FromString, NonNumericTypeGivesDefaultMessage) {
  LogRecorder log;
  std::string frame = test::MakeFrame("zzz");
  frame.replace(8, 3, "0a1");
  std::string remainder;
  auto out = Message::FromString(frame, remainder);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_TRUE(out[0].IsEmpty());
  EXPECT_EQ(out[0].GetType(), 0);
  EXPECT_EQ(log.Count("Warn", "Message::ParseContent: non-numeric type_str."), 1);
}

const char kFatal[] = "Message::FromString: failed to parse len_str. error: bad lexical cast";

TEST(FromString, ResynchronisesPastLeadingGarbage) {
  LogRecorder log;
  std::string frame = test::MakeFrame("after garbage");
  std::string remainder;
  auto out = Message::FromString("xy" + frame, remainder);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].GetContent(), "after garbage");
  EXPECT_EQ(log.Count("Fatal", kFatal), 1);
  EXPECT_NE(log.Lines()[0].text.find(". message_string: xy"), std::string::npos);
  EXPECT_EQ(remainder, "");
}

TEST(FromString, FirstRunFollowedByDigitDropsOneByte) {
  LogRecorder log;
  std::string remainder;
  // The digits 1234567 come right after the "a", but the next byte is 8 and not a bar, so they do
  // not pass for a head. Just the "a" is dropped and no message comes out.
  auto out = Message::FromString("a12345678|rest", remainder);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(log.Count("Fatal", kFatal), 1);
  // Next pass reads 1234567 as the length and waits for that many bytes.
  EXPECT_EQ(remainder, "12345678|rest");
}

TEST(FromString, ZeroAndNegativeLengthFieldsDoNotStall) {
  std::string frame = test::MakeFrame("survivor");
  // Each bad field is seven characters long. The first four read as 0, 0, 0 and -100: stepping
  // ahead by such a length would stay in place or go backwards, so they must count as unreadable.
  // The last has a bar inside and is no number.
  for (std::string bad : {"0000000", "+000000", "-000000", "-000100", "+00000|"}) {
    LogRecorder log;
    std::string damaged = bad + "|000|abc";  // a frame head with a bad length
    std::string remainder;
    auto out = Message::FromString(damaged + frame, remainder);
    ASSERT_FALSE(out.empty()) << bad;
    EXPECT_EQ(out.back().GetContent(), "survivor") << bad;
    EXPECT_EQ(remainder, "") << bad;
    EXPECT_GE(log.Count("Fatal", kFatal), 1) << bad;
  }
}

TEST(FromString, PlusSignLengthStillReads) {
  std::string frame = test::MakeFrame("plus");
  std::string remainder;
  // Turns 0000053 into +000053, which still reads as 53.
  auto out = Message::FromString("+" + frame.substr(1), remainder);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].GetContent(), "plus");
}

// Guards the cost of resynchronising. Shifting the rest of a 2 MiB buffer for each dropped byte,
// or logging a line for each, would go unnoticed on small input but breaks the limits on time or
// log volume here.
TEST(FromString, MegabytesOfGarbageCostLinearTimeAndBoundedLog) {
  std::string frame = test::MakeFrame("end");
  // Letters, and zero length fields whose digit runs are followed by something other than
  // "|": both take the one-byte drop path at every position.
  std::string letters(2 * 1024 * 1024, 'g');
  std::string digits;
  while (digits.size() < 2 * 1024 * 1024) digits += "0000000x";
  for (const std::string* garbage : {&letters, &digits}) {
    LogRecorder log;
    std::string remainder;
    auto start = std::chrono::steady_clock::now();
    auto out = Message::FromString(*garbage + frame, remainder);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now() - start).count();
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.back().GetContent(), "end");
    EXPECT_LT(ms, 2000);
    std::size_t volume = 0;
    for (const auto& line : log.Lines()) {
      EXPECT_LT(line.text.size(), 600u);
      volume += line.text.size();
    }
    EXPECT_LT(volume, 64u * 1024u);
  }
}

// Fed to a receiver's pending bytes in pieces of the given size.
std::vector<Message> FeedInPieces(const std::string& stream, std::size_t piece,
                                  Message::PendingBytes& pending) {
  std::vector<Message> out;
  for (std::size_t at = 0; at < stream.size(); at += piece) {
    std::string part = stream.substr(at, piece);
    pending.Append(part.data(), part.size());
    // FromPending runs after every piece, so whatever is known about a half-read frame or an
    // unfinished resynchronisation has to live in pending.
    for (Message& m : Message::FromPending(pending)) out.push_back(std::move(m));
  }
  return out;
}

TEST(FromPending, DamagedHeadsFollowedByValidFramesYieldTheValidFrames) {
  std::vector<Message> valid = SomeMessages();
  std::string frames;
  for (const Message& m : valid) frames += m.ToString();
  // A frame whose length field cuts it inside an id whose hex half begins with seven digits.
  Message digitsInId;
  digitsInId.SetContent("cut short");
  // The length 20 covers the 12 bytes before the id and the first 8 characters of it. What is left
  // starts with "1234567FFF", seven digits that look like a length; believing them would mean
  // waiting for 1234567 bytes and swallowing the valid frames.
  digitsInId.SetId("ABCDEFGH1234567FFF000000000000000001");
  std::string cutShort = "0000020" + digitsInId.ToString().substr(7);
  struct Case {
    const char* label;
    std::string damaged;
  } cases[] = {
      {"zero length, then seven digits inside the id",
       "0000000|000|A1234567BCDEF01234000000000000000001|zero"},
      {"readable length, id separator missing", "0999999|xyz|" + std::string(60, 'q')},
      {"length cuts the frame inside the id", cutShort},
      {"garbage ending in a candidate's first bytes", "garbage1234567|"},
  };
  for (const Case& c : cases) {
    const std::string stream = c.damaged + frames;
    std::string remainder;
    std::vector<Message> once = Message::FromString(stream, remainder);
    ASSERT_GE(once.size(), valid.size()) << c.label;
    EXPECT_EQ(remainder, "") << c.label;
    // Sizes 1 to 64 reach past the 49-byte head, so a head is split at every place in some runs
    // and can arrive in one piece in others.
    for (std::size_t piece = 1; piece <= 64; ++piece) {
      LogRecorder log;
      Message::PendingBytes pending;
      std::vector<Message> got = FeedInPieces(stream, piece, pending);
      ASSERT_EQ(got.size(), once.size()) << c.label << ", pieces of " << piece;
      // The valid frames come out last, whole and in order, and nothing is left waiting.
      for (std::size_t i = 0; i < valid.size(); ++i) {
        const Message& m = got[got.size() - valid.size() + i];
        EXPECT_TRUE(m == valid[i]) << c.label << ", pieces of " << piece << ", frame " << i;
        EXPECT_EQ(m.GetType(), valid[i].GetType());
      }
      EXPECT_EQ(pending.Unused(), "") << c.label << ", pieces of " << piece;
      EXPECT_FALSE(pending.resyncing);
      // One line for the whole loss of synchronisation, even when the search goes on over many
      // calls with one byte each. Without state carried in pending, every call would report it
      // again.
      EXPECT_EQ(log.Count("Fatal", kFatal), 1) << c.label << ", pieces of " << piece;
    }
  }
}

TEST(FromPending, AFrameStillComingIsWaitedFor) {
  std::string frame = test::MakeFrame(std::string(500, 'w'));
  // The cuts are the edges of the parse: a length field without its bar, a head without its last
  // bar, a full head without payload, and all but the last of 549 bytes. Waiting is no error, so
  // nothing may be logged.
  for (std::size_t cut : {std::size_t{7}, std::size_t{48}, std::size_t{49}, frame.size() - 1}) {
    LogRecorder log;
    Message::PendingBytes pending;
    pending.Append(frame.data(), cut);
    EXPECT_TRUE(Message::FromPending(pending).empty()) << cut;
    EXPECT_EQ(pending.Unused(), frame.substr(0, cut));
    pending.Append(frame.data() + cut, frame.size() - cut);
    auto out = Message::FromPending(pending);
    ASSERT_EQ(out.size(), 1u) << cut;
    EXPECT_EQ(out[0].GetContent(), std::string(500, 'w'));
    EXPECT_TRUE(log.Lines().empty()) << log.Dump();
  }
}

TEST(FromPending, CollectsATwoMegabyteFrameInSmallPiecesInLinearTime) {
  std::string payload(2 * 1024 * 1024, 'p');
  // Marks every 4093rd byte with a letter that depends on its position, offset 4093 giving 'l', so
  // that a lost or moved block can show up among otherwise equal bytes.
  for (std::size_t i = 0; i < payload.size(); i += 4093) {
    payload[i] = static_cast<char>('a' + i % 26);
  }
  std::string stream = test::MakeFrame(payload) + test::MakeFrame("next");
  Message::PendingBytes pending;
  auto start = std::chrono::steady_clock::now();
  // The 2097254 bytes arrive in 20973 pieces. Copying about 1 MiB on average for each of them
  // would move some 20 GiB.
  std::vector<Message> got = FeedInPieces(stream, 100, pending);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - start).count();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_TRUE(got[0].Content() == payload);
  EXPECT_EQ(got[1].GetContent(), "next");
  EXPECT_EQ(pending.Unused(), "");
  // Copying the pending bytes on every piece takes tens of seconds here.
  EXPECT_LT(ms, 3000);
}

TEST(GenerateMessageId, UniqueAndIncreasingAcrossThreads) {
  constexpr int kThreads = 4, kEach = 2000;
  // Sized before the threads start, so each thread touches only its own inner vector and no lock
  // is needed.
  std::vector<std::vector<std::string>> ids(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) ids[t].push_back(GenerateMessageId());
    });
  }
  for (auto& th : threads) th.join();
  std::set<std::string> counters;
  for (const auto& list : ids) {
    long long previous = -1;
    for (const std::string& id : list) {
      ASSERT_EQ(id.size(), 36u);
      for (char c : id.substr(0, 18)) EXPECT_TRUE(std::isxdigit(c) && !std::islower(c)) << id;
      long long counter = std::stoll(id.substr(18));
      EXPECT_GT(counter, previous);
      previous = counter;
      counters.insert(id.substr(18));
    }
  }
  // The set holds the counter halves from all threads, so 8000 distinct entries mean that no two
  // ids share a counter, whatever their hex half is.
  EXPECT_EQ(counters.size(), static_cast<std::size_t>(kThreads * kEach));
}

TEST(GenerateMessageId, SameSecondSharesRandomHalf) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    // The first 18 characters have to match only within one clock second. Reading the clock before
    // and after shows whether both ids fell into the same one; if not, the attempt says nothing
    // and is repeated, with five attempts at most.
    std::time_t before = std::time(nullptr);
    std::string a = GenerateMessageId();
    std::string b = GenerateMessageId();
    if (std::time(nullptr) != before) continue;  // crossed a second
    EXPECT_EQ(a.substr(0, 18), b.substr(0, 18));
    EXPECT_LT(std::stoll(a.substr(18)), std::stoll(b.substr(18)));
    return;
  }
  FAIL() << "clock kept crossing seconds";
}

TEST(GenerateMessageId, ThreadsShareTheRandomHalfOfTheSameSecond) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    std::time_t before = std::time(nullptr);
    std::string mine = GenerateMessageId();
    std::string theirs;
    // Joined at once, so theirs is complete before it is read. The third id then shows that the
    // call on the other thread did not start a new random half for this one.
    std::thread([&] { theirs = GenerateMessageId(); }).join();
    std::string mineAgain = GenerateMessageId();
    if (std::time(nullptr) != before) continue;  // crossed a second
    EXPECT_EQ(mine.substr(0, 18), theirs.substr(0, 18));
    EXPECT_EQ(mine.substr(0, 18), mineAgain.substr(0, 18));
    return;
  }
  FAIL() << "clock kept crossing seconds";
}

TEST(IpcLog, NoSinkDoesNothingAndSinkGetsExactWords) {
  IpcSetLogger(nullptr);
  IpcLog("Warn", "nobody listens");
  std::string level, text;
  IpcSetLogger([&](const char* l, const char* t) {
    level = l;
    text = t;
  });
  IpcLog("Warn", "a text");
  EXPECT_EQ(level, "Warn");
  EXPECT_EQ(text, "a text");
  IpcSetLogger(nullptr);
  IpcLog("Error", "gone");
  EXPECT_EQ(level, "Warn");
}

TEST(IpcLog, ReplacingTheSinkWhileOthersLogIsSafe) {
  std::atomic<bool> stop{false};
  std::atomic<int> calls{0};
  std::vector<std::thread> loggers;
  for (int i = 0; i < 4; ++i) {
    loggers.emplace_back([&] {
      while (!stop.load()) IpcLog("Debug", "line");
    });
  }
  for (int i = 0; i < 2000; ++i) {
    std::string captured = "sink" + std::to_string(i);  // each sink owns state of its own
    // Each sink reads its own copy of captured, so destroying one while a logger thread is still
    // inside it would mean reading destroyed state. The condition itself holds on every call:
    // "sink0" has five characters and "line" starts with l.
    IpcSetLogger([captured, &calls](const char*, const char* t) {
      if (captured.size() > 3 && t[0] == 'l') calls.fetch_add(1);
    });
  }
  // On a loaded machine the loggers may not have run yet while the sinks were swapped; the
  // last sink must still receive their lines.
  for (int waited = 0; calls.load() == 0 && waited < 10000; waited += 5)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Order matters at the end: the loggers stop first, then the sink is removed, and only then may
  // calls go out of scope, since the sink refers to it.
  stop = true;
  for (auto& th : loggers) th.join();
  IpcSetLogger(nullptr);
  EXPECT_GT(calls.load(), 0);
}

}  // namespace
}  // namespace zel::ipc
