/*
 * Checks the string calls in three groups: case conversion by ANSI code page, the C runtime
 * functions with their ASCII-only folding and buffer limits, and the layer's own FoldCase and
 * CopyText. Expected text is written in UTF-8 and passed through Utf8ToAnsi and AnsiToUtf8, so the
 * first group relies on those conversions as well. The runtime tests compare return values
 * together with what is left in the buffer.
 */
#include "Platform/CodePages.h"
#include "Platform/Strings.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace {
// Puts 1252 back after each test, because the selected code page outlives the test that set it.
struct AnsiCase : ::testing::Test {
  ~AnsiCase() override { platform::SetAnsiCodePage(1252); }
};
}  // namespace

TEST_F(AnsiCase, CaseFollowsTheAnsiCodePage) {
  std::string ansi = platform::Utf8ToAnsi("Grüße äöÜ");
  // CharUpperA writes into its argument, so the text is copied to a buffer that ends in an
  // explicit zero.
  std::vector<char> text(ansi.begin(), ansi.end());
  text.push_back('\0');
  EXPECT_EQ(CharUpperA(text.data()), text.data());
  EXPECT_EQ(platform::AnsiToUtf8(text.data()), "GRÜßE ÄÖÜ");  // ß has no one-letter capital
  CharLowerA(text.data());
  EXPECT_EQ(platform::AnsiToUtf8(text.data()), "grüße äöü");
  EXPECT_EQ(lstrcmpiA(platform::Utf8ToAnsi("KÖLN").c_str(), platform::Utf8ToAnsi("köln").c_str()), 0);
  // Compared as capitals, 'A' (0x41) comes before 'B' (0x42). The raw bytes would give the
  // opposite order, since 'a' is 0x61.
  EXPECT_LT(lstrcmpiA("apple", "Banana"), 0);
  EXPECT_NE(lstrcmpA("a", "A"), 0);

  // One character carried in the pointer value.
  EXPECT_EQ(reinterpret_cast<ULONG_PTR>(CharUpperA(reinterpret_cast<LPSTR>(static_cast<ULONG_PTR>(0xE4)))), 0xC4u);

  // The tables for 1252 already exist here, so this also shows that each code page gets its own.
  ASSERT_TRUE(platform::SetAnsiCodePage(1251));
  std::string russian = platform::Utf8ToAnsi("Выход из программы");
  CharUpperA(russian.data());
  EXPECT_EQ(platform::AnsiToUtf8(russian), "ВЫХОД ИЗ ПРОГРАММЫ");
  // In 1251, Ё (0xA8) and ё (0xB8) lie outside the main alphabet and are 0x10 apart, not 0x20 like
  // the other letters, so simple arithmetic on the bytes would miss them.
  EXPECT_EQ(lstrcmpiA(platform::Utf8ToAnsi("ЁЛКА").c_str(), platform::Utf8ToAnsi("ёлка").c_str()), 0);
}

TEST(CrtStrings, CompareOnlyAsciiLettersIgnoringCase) {
  EXPECT_EQ(_stricmp("Direct3D Window", "direct3d WINDOW"), 0);
  EXPECT_LT(_stricmp("abc", "ABD"), 0);
  EXPECT_GT(_stricmp("abcd", "ABC"), 0);
  EXPECT_NE(_stricmp("\xE4", "\xC4"), 0);  // beyond ASCII nothing is folded
  // The first four characters, "FOG.", match without regard to case; the fifth compares 'D' with
  // 'c' and differs.
  EXPECT_EQ(_strnicmp("FOG.Density", "fog.color", 4), 0);
  EXPECT_NE(_strnicmp("FOG.Density", "fog.color", 5), 0);
}

TEST(CrtStrings, FormattingKeepsTheRuntimesLimits) {
  char buffer[8];
  // Filling with 'x' makes it visible whether a call wrote a terminating zero: "abcdx" below shows
  // that the fifth byte was left alone.
  std::memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(_snprintf(buffer, 8, "%d", 1234), 4);
  EXPECT_STREQ(buffer, "1234");
  std::memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(_snprintf(buffer, 4, "%s", "abcd"), 4);  // exactly full: no zero
  EXPECT_EQ(std::string(buffer, 5), "abcdx");
  std::memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(_snprintf(buffer, 4, "%s", "abcdef"), -1);
  EXPECT_EQ(std::string(buffer, 5), "abcdx");

  errno = 0;
  // The text has 13 characters for 8 bytes. The buffer must end up empty, not hold the first
  // seven.
  EXPECT_EQ(sprintf_s(buffer, "%s", "too long text"), -1);
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(errno, ERANGE);
  EXPECT_EQ(sprintf_s(buffer, sizeof buffer, "%02u:%02u", 7u, 5u), 5);
  EXPECT_STREQ(buffer, "07:05");

  // Seven characters and the zero fill the buffer exactly; one more is refused and empties it.
  EXPECT_EQ(strcpy_s(buffer, "1234567"), 0);
  EXPECT_STREQ(buffer, "1234567");
  EXPECT_EQ(strcpy_s(buffer, "12345678"), ERANGE);
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(strcpy_s(buffer, sizeof buffer, nullptr), EINVAL);
}

TEST(CrtStrings, ItoaInEveryRadix) {
  struct Case {
    int value;
    int radix;
    const char* text;
  };
  char buffer[34];
  // Only radix 10 shows a sign, so -1 in radix 16 gives all 32 bits. The smallest int is written
  // as a subtraction because 2147483648 itself does not fit an int.
  for (const Case& c : {Case{0, 10, "0"}, Case{-1234, 10, "-1234"}, Case{255, 16, "ff"}, Case{5, 2, "101"},
                        Case{-1, 16, "ffffffff"}, Case{35, 36, "z"}, Case{-2147483647 - 1, 10, "-2147483648"}}) {
    EXPECT_STREQ(_itoa(c.value, buffer, c.radix), c.text) << c.value << " radix " << c.radix;
  }
}

TEST(LayerStrings, FoldCaseMatchesNamesOfAnyScript) {
  EXPECT_EQ(platform::FoldCase("Skybox.SSS"), platform::FoldCase("SKYBOX.sss"));
  EXPECT_EQ(platform::FoldCase("Äpfel Привет"), platform::FoldCase("äPFEL пРИВЕТ"));
  EXPECT_NE(platform::FoldCase("a"), platform::FoldCase("b"));
  // Invalid bytes compare exactly, not as one replacement character.
  EXPECT_NE(platform::FoldCase("x\x80"), platform::FoldCase("x\x81"));
  EXPECT_EQ(platform::FoldCase("x\x80"), platform::FoldCase("X\x80"));

  char buffer[6];
  // Four characters and the zero fit in 6 bytes, and the result leaves out the zero.
  EXPECT_EQ(platform::CopyText("C:\\a", buffer, 6), 4u);
  EXPECT_STREQ(buffer, "C:\\a");
  EXPECT_EQ(platform::CopyText("C:\\abc", buffer, 6), 7u);  // needs 7, buffer left alone
  EXPECT_STREQ(buffer, "C:\\a");
}
