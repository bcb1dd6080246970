/*
 * Checks the code page conversions through their public calls, with expected bytes written out as
 * hex escapes. ToWide and FromWide wrap the usual pair of calls, one to measure and one to
 * convert, and are used where the conversion should succeed. Tests of buffer limits, strict flags
 * and refused arguments call the functions directly and compare the last error. The selected ANSI
 * code page is shared by the process, so the test that changes it uses a fixture that restores it.
 */
#include "Platform/CodePages.h"
#include "Platform/Errors.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The first call only measures; the second must return the same count. The explicit length leaves
// out the terminating zero, so the result holds just the text.
std::wstring ToWide(UINT cp, const std::string& bytes) {
  int n = MultiByteToWideChar(cp, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  std::wstring wide(n, L'\0');
  EXPECT_EQ(MultiByteToWideChar(cp, 0, bytes.data(), static_cast<int>(bytes.size()), wide.data(), n), n);
  return wide;
}

// usedDefault goes to both calls and must stay null for CP_UTF8, which refuses it.
std::string FromWide(UINT cp, const std::wstring& wide, BOOL* usedDefault = nullptr) {
  int n = WideCharToMultiByte(cp, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, usedDefault);
  std::string bytes(n, '\0');
  EXPECT_EQ(WideCharToMultiByte(cp, 0, wide.data(), static_cast<int>(wide.size()), bytes.data(), n, nullptr,
                                usedDefault),
            n);
  return bytes;
}

// Restores the ANSI code page that other tests expect.
struct AnsiCodePage : ::testing::Test {
  // The fixture is destroyed even when an ASSERT ends the test early, so the restore does not
  // depend on the test passing.
  ~AnsiCodePage() override { platform::SetAnsiCodePage(1252); }
};

}  // namespace

TEST(CodePages, LanguagesRoundTripThroughTheirCodePages) {
  struct Case {
    UINT cp;
    std::wstring text;
    std::string bytes;  // the text in that code page
  };
  // Some literals are split because a hex escape takes in every hex digit that follows: without
  // the break, the "e" after \xDF would become part of the number.
  const Case cases[] = {
      {1252, L"Grüße aus Köln: Äpfel", "Gr\xFC\xDF" "e aus K\xF6ln: \xC4pfel"},
      {1252, L"L'été à Noël, œuvre ça", "L'\xE9t\xE9 \xE0 No\xEBl, \x9Cuvre \xE7" "a"},
      {1252, L"Preis: 5 €", "Preis: 5 \x80"},
      {1251, L"Привет, мир! Ёлка", "\xCF\xF0\xE8\xE2\xE5\xF2, \xEC\xE8\xF0! \xA8\xEB\xEA\xE0"},
      {866, L"Привет", "\x8F\xE0\xA8\xA2\xA5\xE2"},
      {1250, L"Łódź", "\xA3\xF3\x64\x9F"},
      {874, L"ภาษาไทย", "\xC0\xD2\xC9\xD2\xE4\xB7\xC2"},
      {CP_UTF8, L"Привет, Grüße, été", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82, Gr\xC3\xBC\xC3\x9F" "e, \xC3\xA9t\xC3\xA9"},
  };
  // Each case runs in both directions, so an error in one cannot be cancelled out by the same
  // error in the other.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cp);
    EXPECT_EQ(ToWide(c.cp, c.bytes), c.text);
    EXPECT_EQ(FromWide(c.cp, c.text), c.bytes);
  }
}

TEST_F(AnsiCodePage, AnsiFollowsTheSelectedCodePage) {
  EXPECT_EQ(GetACP(), 1252u);
  // The same byte, 0xFC, is ü in 1252 and ь in 1251, which shows that CP_ACP follows the
  // selection.
  EXPECT_EQ(ToWide(CP_ACP, "\xFC"), L"ü");
  ASSERT_TRUE(platform::SetAnsiCodePage(1251));
  EXPECT_EQ(GetACP(), 1251u);
  EXPECT_EQ(ToWide(CP_ACP, "\xFC"), L"ь");
  EXPECT_EQ(FromWide(CP_THREAD_ACP, L"Выход"), "\xC2\xFB\xF5\xEE\xE4");
  EXPECT_EQ(platform::AnsiToUtf8("\xC2\xFB\xF5\xEE\xE4"), "Выход");
  EXPECT_EQ(platform::Utf8ToAnsi("Выход Grüße"), "\xC2\xFB\xF5\xEE\xE4 Gr??e");  // 1251 has no ü, ß
  // A code page that cannot be converted changes nothing.
  EXPECT_FALSE(platform::SetAnsiCodePage(12345));
  EXPECT_FALSE(platform::SetAnsiCodePage(CP_ACP));
  EXPECT_EQ(GetACP(), 1251u);
}

TEST(CodePages, CountsAndBuffersFollowThePlatformRules) {
  // -1 converts the terminating zero too.
  wchar_t wide[8];
  // Two letters and the zero make 3, both when measuring and when converting.
  EXPECT_EQ(MultiByteToWideChar(1252, 0, "ab", -1, nullptr, 0), 3);
  EXPECT_EQ(MultiByteToWideChar(1252, 0, "ab", -1, wide, 8), 3);
  EXPECT_EQ(wide[2], L'\0');
  // Cleared first, so that an error left by an earlier call cannot satisfy the check.
  SetLastError(0);
  EXPECT_EQ(MultiByteToWideChar(1252, 0, "abc", 3, wide, 2), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  char bytes[8];
  // é takes two bytes in UTF-8, and the zero makes three.
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, L"é", -1, bytes, 8, nullptr, nullptr), 3);
  EXPECT_STREQ(bytes, "\xC3\xA9");
  SetLastError(0);
  // Two é need four bytes and only three are offered; the call fails instead of writing the first
  // one.
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, L"éé", 2, bytes, 3, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
}

TEST(CodePages, InvalidInputIsReplacedOrRefused) {
  // Invalid UTF-8 (a lone continuation byte, a surrogate, an overlong form).
  for (const std::string bad : {"a\x80z", "a\xED\xA0\x80z", "a\xC0\xAFz"}) {
    SCOPED_TRACE(bad);
    std::wstring wide = ToWide(CP_UTF8, bad);
    EXPECT_EQ(wide.front(), L'a');
    EXPECT_EQ(wide.back(), L'z');
    // Only the presence of a replacement is checked, since the number differs: one for the lone
    // byte, three for the surrogate and two for the overlong form.
    EXPECT_NE(wide.find(L'\xFFFD'), std::wstring::npos);
    wchar_t out[8];
    SetLastError(0);
    // The buffer has room for the whole text, so the failure can come only from the strict flag.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bad.data(), static_cast<int>(bad.size()), out, 8), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
  }
  // A character the code page lacks becomes the default character and says so.
  BOOL used = FALSE;
  EXPECT_EQ(FromWide(1252, L"aЖb", &used), "a?b");
  EXPECT_TRUE(used);
  // Starts as TRUE to show that the call also writes FALSE when nothing was replaced.
  used = TRUE;
  EXPECT_EQ(FromWide(1251, L"Жb", &used), "\xC6" "b");
  EXPECT_FALSE(used);
  char star = '*';
  char bytes[4] = {};
  EXPECT_EQ(WideCharToMultiByte(1252, 0, L"Ж", 1, bytes, 4, &star, nullptr), 1);
  EXPECT_EQ(bytes[0], '*');

  // Arguments refused before any conversion: a default character with UTF-8, a code page without a
  // converter, and a flag that is accepted for UTF-8 only.
  struct Refused {
    UINT cp;
    LPCSTR defaultChar;
    DWORD flags;
    DWORD error;
  };
  for (const Refused& r : {Refused{CP_UTF8, "?", 0, ERROR_INVALID_PARAMETER},
                           Refused{4242, nullptr, 0, ERROR_INVALID_PARAMETER},
                           Refused{1252, nullptr, WC_ERR_INVALID_CHARS, ERROR_INVALID_FLAGS}}) {
    SetLastError(0);
    EXPECT_EQ(WideCharToMultiByte(r.cp, r.flags, L"a", 1, bytes, 4, r.defaultChar, nullptr), 0);
    EXPECT_EQ(GetLastError(), r.error);
  }
  SetLastError(0);
  // The pointer is valid, so the zero length alone causes the error.
  EXPECT_EQ(MultiByteToWideChar(1252, 0, "", 0, nullptr, 0), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}
