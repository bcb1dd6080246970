/*
 * Checks the log from the stamping of a single message up to many threads writing at once.
 * CLog::Print formats a message, stamps the lines that begin in it and passes the text on, while
 * Write stores its text as given. CLogFile collects everything in memory and, while a file is
 * open, writes the same text through to it, so several tests compare the two. Most tests use a log
 * and a folder of their own; the thread test uses the main log of the process and closes its file
 * at the end.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "Platform/Paths.h"
#include "TestRoot.h"
#include "Utils/Log.h"

namespace {

const char kWarning[] = "WARNING! Maximum lines count was reached. Logging was suspended.\n";

SYSTEMTIME At(WORD h, WORD m, WORD s, WORD ms) {
  SYSTEMTIME t = {};
  t.wYear = 2024;
  t.wMonth = 5;
  t.wDay = 7;
  t.wHour = h;
  t.wMinute = m;
  t.wSecond = s;
  t.wMilliseconds = ms;
  return t;
}

// Reads in binary so that line ends are compared as stored. It opens the file separately, so it
// sees only what the log has already flushed.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

// Removes the "hh:mm:ss:mmmm - " stamps so that tests can compare the rest exactly.
std::string WithoutStamps(const std::string& text) {
  static const std::regex stamp(R"(\d\d:\d\d:\d\d:\d{4} - )");
  return std::regex_replace(text, stamp, "");
}

}  // namespace

// lineStart carries the state from one call to the next: a stamp is written only where a line
// begins, and only \n ends a line, not \r. An empty message at a line start still writes a stamp
// and leaves the line open, so the message after it gets none.
TEST(LogStamp, StampsEveryLineAndTracksTheLineStart) {
  struct Case {
    const char* message;
    bool lineStartBefore;
    const char* expected;
    bool lineStartAfter;
  };
  const Case cases[] = {
      {"first\nsecond\n", true, "13:05:09:0042 - first\n13:05:09:0042 - second\n", true},
      {"no end", true, "13:05:09:0042 - no end", false},
      {" continued\n", false, " continued\n", true},
      {"", true, "13:05:09:0042 - ", false},
      {"", false, "", false},
      {"a\r\nb\r", true, "13:05:09:0042 - a\r\n13:05:09:0042 - b\r", false},
      {"\n\n", true, "13:05:09:0042 - \n13:05:09:0042 - \n", true},
      {"tail\nopen", false, "tail\n13:05:09:0042 - open", false},
  };
  for (const Case& c : cases) {
    bool lineStart = c.lineStartBefore;
    EXPECT_EQ(StampMessage(c.message, At(13, 5, 9, 42), lineStart), c.expected) << c.message;
    EXPECT_EQ(lineStart, c.lineStartAfter) << c.message;
  }
  bool lineStart = true;
  EXPECT_EQ(StampMessage("x\n", At(0, 0, 0, 999), lineStart), "00:00:00:0999 - x\n");
}

TEST(LogPrint, FormatsAndStampsWithTheLocalTime) {
  CLogFile log;
  EXPECT_TRUE(CLog::Print(log, "value %d and %s, 100%%\n", 42, "text"));
  // This message leaves its line open, so the next one continues it without a second stamp.
  CLog::Print(log, "half ");
  CLog::Print(log, "whole\n");
  EXPECT_TRUE(std::regex_match(log.GetText(), std::regex(R"(\d\d:[0-5]\d:[0-5]\d:0\d{3} - value 42 and text, 100%\n)"
                                                          R"(\d\d:[0-5]\d:[0-5]\d:0\d{3} - half whole\n)")))
      << log.GetText();
}

// Write neither formats nor stamps, so percent signs pass through. Print cuts the 20000 characters
// to 14996, not counting the stamp.
TEST(LogPrint, WriteStoresTextUnchangedAndPrintCutsLongMessages) {
  CLogFile log;
  EXPECT_TRUE(log.Write("100% raw %s\n"));
  EXPECT_EQ(log.GetText(), "100% raw %s\n");

  CLogFile longLog;
  std::string huge(20000, 'x');
  CLog::Print(longLog, "%s", huge.c_str());
  EXPECT_EQ(WithoutStamps(longLog.GetText()), std::string(14996, 'x'));
}

TEST(LogBudget, SuspendsWithWarningAndWritesTheLastTenWhenLifted) {
  std::filesystem::path path = fbtest::FreshDir("budget") / "Budget.log";
  CLogFile log;
  ASSERT_TRUE(log.Open(path.c_str()));
  // The limit counts messages, not lines: message 1 with its two lines takes one, message 2 takes
  // the other, and message 3 brings the warning and the suspension.
  log.SetLineLimit(2);
  CLog::Print(log, "message 1\nsecond line of message 1\n");  // many lines cost one message
  CLog::Print(log, "message 2\n");
  for (int i = 3; i <= 14; ++i) CLog::Print(log, "message %d\n", i);

  std::string expected = "message 1\nsecond line of message 1\nmessage 2\n" + std::string(kWarning);
  EXPECT_EQ(WithoutStamps(log.GetText()), expected);
  EXPECT_EQ(WithoutStamps(ReadFile(path)), expected);

  // A limit of 0 does not lift the suspension; -1 does, and writes out the ring. Of the twelve
  // messages held back, 3 to 14, it has kept the last ten, so 5 to 14 appear and 3 and 4 are lost.
  log.SetLineLimit(0);  // still suspended: the ring stays
  log.SetLineLimit(-1);
  for (int i = 5; i <= 14; ++i) expected += "message " + std::to_string(i) + "\n";
  EXPECT_EQ(WithoutStamps(log.GetText()), expected);

  // With the limit lifted, new messages go straight through, and the ring's messages are not
  // written a second time.
  for (int i = 15; i <= 20; ++i) CLog::Print(log, "message %d\n", i);
  for (int i = 15; i <= 20; ++i) expected += "message " + std::to_string(i) + "\n";
  EXPECT_EQ(WithoutStamps(log.GetText()), expected);
  EXPECT_EQ(WithoutStamps(ReadFile(path)), expected);
}

TEST(LogFile, WritesThroughAtOnceAndKeepsEarlierTextInMemoryOnly) {
  std::filesystem::path dir = fbtest::FreshDir("file");
  std::filesystem::path path = dir / "Fellbrook.log";
  CLogFile log;
  EXPECT_EQ(log.GetFileName(), "");
  log.Write("before open\n");
  ASSERT_TRUE(log.Open(path.c_str()));
  EXPECT_FALSE(log.GetFileName().empty());
  EXPECT_EQ(log.GetFileName().find('/'), std::string::npos) << log.GetFileName();  // the layer's full form
  // The name is in the platform layer's own form, so it has to be turned back into a host path
  // before the file system can compare it.
  EXPECT_TRUE(std::filesystem::equivalent(platform::HostPath(log.GetFileName()), path)) << log.GetFileName();
  log.Write("after open\n");
  EXPECT_EQ(ReadFile(path), "after open\n");  // flushed, file still open
  EXPECT_EQ(log.GetText(), "before open\nafter open\n");

  EXPECT_TRUE(log.Close());
  log.Write("after close\n");
  EXPECT_EQ(ReadFile(path), "after open\n");
  EXPECT_EQ(log.GetText(), "before open\nafter open\nafter close\n");

  // Opening the file again starts it afresh: "after open" is gone from it and only the new text
  // remains.
  ASSERT_TRUE(log.Open(path.c_str()));  // the restart path opens the same file again
  log.Write("reopened\n");
  EXPECT_EQ(ReadFile(path), "reopened\n");
}

// Open does not create the missing folder. After the failure the name stays empty and Write still
// succeeds, storing in memory only.
TEST(LogFile, FailedOpenLeavesAWorkingMemoryLog) {
  CLogFile log;
  std::filesystem::path path = fbtest::FreshDir("missing") / "no such folder" / "x.log";
  EXPECT_FALSE(log.Open(path.c_str()));
  EXPECT_EQ(log.GetFileName(), "");
  EXPECT_TRUE(log.Write("kept\n"));
  EXPECT_EQ(log.GetText(), "kept\n");
}

TEST(LogThreads, EightThreadsLoggingAtOnceGiveWholeLines) {
  constexpr int kThreads = 8;
  constexpr int kMessages = 400;
  std::filesystem::path path = fbtest::FreshDir("threads") / "Threads.log";
  CLogFile& log = GetMainLog();
  ASSERT_TRUE(OpenGlobalLogFile(path.c_str()));
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by copy because the loop goes on changing it; the other captures are
    // references and stay valid until the join.
    threads.emplace_back([&, t] {
      while (!go) std::this_thread::yield();
      // Length and letter depend on the thread, from 100 a's for thread 0 to 191 h's for thread 7,
      // so a piece of another thread's text in a line shows up.
      std::string payload(100 + 13 * t, static_cast<char>('a' + t));
      for (int i = 0; i < kMessages; ++i) {
        // Every fourth message goes through Write directly, so unstamped text competes with Print
        // for the same log.
        if (i % 4 == 3)
          log.Write("raw " + std::to_string(t) + " " + std::to_string(i) + "\n");
        else
          CLog::Print(log, "thread %d message %d %s\nthread %d tail %d\n", t, i, payload.c_str(), t, i);
      }
    });
  }
  go = true;
  // All threads are joined before the first ASSERT that follows: a failed one returns from the
  // test, and destroying a thread that is still joinable ends the process.
  for (std::thread& thread : threads) thread.join();

  const std::regex first(R"(\d\d:\d\d:\d\d:\d{4} - thread (\d) message (\d+) ([a-h]+))");
  const std::regex tail(R"(\d\d:\d\d:\d\d:\d{4} - thread (\d) tail (\d+))");
  const std::regex raw(R"(raw (\d) (\d+))");
  // Memory and file must both pass. Each line has to fit one of the three patterns, so any other
  // text in the main log fails the test too.
  for (const std::string& text : {log.GetText(), ReadFile(path)}) {
    std::istringstream lines(text);
    std::string current;
    std::set<std::string> messages;
    while (std::getline(lines, current)) {
      std::smatch m;
      if (std::regex_match(current, m, raw)) {
        // insert reports false for a key already present, which catches a message logged twice.
        // Keys of raw lines begin with "raw" and can't clash with those of Print.
        EXPECT_TRUE(messages.insert(current).second) << current;
        continue;
      }
      ASSERT_TRUE(std::regex_match(current, m, first)) << "broken line: " << current;
      int t = std::stoi(m[1]);
      ASSERT_EQ(m[3].str(), std::string(100 + 13 * t, static_cast<char>('a' + t))) << current;
      std::string key = m[1].str() + " " + m[2].str();
      // A message's second line follows its first at once.
      ASSERT_TRUE(std::getline(lines, current));
      ASSERT_TRUE(std::regex_match(current, m, tail) && m[1].str() + " " + m[2].str() == key) << current;
      EXPECT_TRUE(messages.insert(key).second) << key;
    }
    // 8 × 400 = 3200 different keys: together with the duplicate check this shows that no message
    // was lost.
    EXPECT_EQ(messages.size(), static_cast<size_t>(kThreads * kMessages));
  }
  GetMainLog().Close();
}
