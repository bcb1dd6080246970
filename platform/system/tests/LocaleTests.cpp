/*
 * Checks that the language, country and date calls follow the Unix locale variables. The fixture
 * changes the environment of the whole process and puts it back when a test ends, so tests in the
 * same process do not affect each other. Field and Country turn the buffer-filling calls into
 * strings that can be compared directly. The date test needs no fixture: it passes its own day, or
 * none for today.
 */
#include "Platform/Errors.h"
#include "Platform/Locale.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <ctime>
#include <string>

namespace {

// Sets the locale variables for one test and restores them afterwards.
class Environment : public ::testing::Test {
 protected:
  void Set(const char* name, const char* value) {
    // Only the first change of a name saves the old value. Saving again on a second change would
    // restore the test's own value.
    if (!m_saved.count(name)) {
      const char* old = std::getenv(name);
      // nullopt records that the variable was unset, so the destructor removes it again instead of
      // leaving it empty.
      m_saved[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) setenv(name, value, 1);
    else unsetenv(name);
  }
  // Clears the variables that would outrank LANG, so lang alone decides. The clearing goes through
  // Set and is therefore undone too.
  void Only(const char* lang) {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LC_TIME"}) Set(name, nullptr);
    Set("LANG", lang);
  }
  ~Environment() override {
    for (const auto& [name, value] : m_saved) {
      if (value) setenv(name.c_str(), value->c_str(), 1);
      else unsetenv(name.c_str());
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> m_saved;
};

// A failed call gives "<failed>", which cannot be mistaken for a field that is merely empty.
std::string Field(LCID locale, LCTYPE type) {
  char text[32] = {};
  const int n = GetLocaleInfoA(locale, type, text, sizeof text);
  return n > 0 ? std::string(text) : std::string("<failed>");
}

// Asks for the size with a null buffer first, then fetches the text. The size counts the closing
// zero, so "DE" gives 3 and pop_back drops the zero.
std::string Country() {
  const GEOID id = GetUserGeoID(GEOCLASS_NATION);
  const int size = GetGeoInfoA(id, GEO_ISO2, nullptr, 0, 0);
  if (size <= 0) return "<none>";
  std::string text(size, '\0');
  EXPECT_EQ(GetGeoInfoA(id, GEO_ISO2, text.data(), size, 0), size);
  text.pop_back();
  return text;
}

}  // namespace

using Locale = Environment;

TEST_F(Locale, LanguageAndLocationFollowTheEnvironment) {
  struct Case {
    const char* lang;
    LANGID uiLanguage;
    std::string iso639;  // of the interface language, as the analytics ask for it
    std::string country;
    GEOID geo;
  };
  for (const Case& c : {Case{"de_DE.UTF-8", 0x0407, "de", "DE", 94}, Case{"fr_FR.UTF-8", 0x040C, "fr", "FR", 84},
                        Case{"ru_RU.UTF-8", 0x0419, "ru", "RU", 203}, Case{"en_US.UTF-8", 0x0409, "en", "US", 244},
                        Case{"C.UTF-8", 0x0409, "en", "<none>", GEOID_NOT_AVAILABLE}}) {
    SCOPED_TRACE(c.lang);
    Only(c.lang);
    EXPECT_EQ(GetUserDefaultUILanguage(), c.uiLanguage);
    EXPECT_EQ(Field(GetUserDefaultUILanguage(), LOCALE_SISO639LANGNAME), c.iso639);
    EXPECT_EQ(Country(), c.country);
    DWORD geo = 0;
    if (c.geo == GEOID_NOT_AVAILABLE) {
      // With LOCALE_RETURN_NUMBER the buffer receives a binary DWORD instead of text, hence the
      // cast and the size 4. The "C" locale names no country, so there is no number to give.
      EXPECT_EQ(GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_RETURN_NUMBER | LOCALE_IGEOID, reinterpret_cast<LPSTR>(&geo), 4), 0);
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_FOUND));
    } else {
      EXPECT_EQ(GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_RETURN_NUMBER | LOCALE_IGEOID, reinterpret_cast<LPSTR>(&geo), 4), 4);
      EXPECT_EQ(static_cast<GEOID>(geo), c.geo);
      EXPECT_EQ(Field(LOCALE_USER_DEFAULT, LOCALE_IGEOID), std::to_string(c.geo));
    }
  }
  // LC_ALL outranks the others; an interface language outside the table is the custom one.
  Only("de_DE.UTF-8");
  // LANG still says German here, so the custom language shows that LC_MESSAGES goes before it.
  Set("LC_MESSAGES", "eo.UTF-8");
  EXPECT_EQ(GetUserDefaultUILanguage(), LOCALE_CUSTOM_UI_DEFAULT);
  Set("LC_ALL", "ru_RU.UTF-8");
  EXPECT_EQ(GetUserDefaultUILanguage(), 0x0419);
  EXPECT_EQ(Country(), "RU");
}

TEST_F(Locale, FieldsAndTheirBuffers) {
  Only("C");
  EXPECT_EQ(Field(LOCALE_USER_DEFAULT, LOCALE_ITIME), "1");  // the "C" locale's clock is 24-hour
  char text[4];
  // "de" and its zero need 3 characters, so the size 2 in the next call is one short.
  EXPECT_EQ(GetLocaleInfoA(0x0407, LOCALE_SISO639LANGNAME, nullptr, 0), 3);
  EXPECT_EQ(GetLocaleInfoA(0x0407, LOCALE_SISO639LANGNAME, text, 2), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  // The language is a known one, so the refusal is about the field and has an error code of its
  // own.
  EXPECT_EQ(GetLocaleInfoA(0x0407, 0x1234, text, sizeof text), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FLAGS));
  EXPECT_EQ(GetLocaleInfoA(0x0403, LOCALE_SISO639LANGNAME, text, sizeof text), 0);  // a language outside the table
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(GetGeoInfoA(12345, GEO_ISO2, text, sizeof text, 0), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(DateFormat, PicturesOfTheCrashReportDateAndOthers) {
  SYSTEMTIME day{};
  day.wYear = 2022;
  day.wMonth = 8;
  day.wDay = 1;
  struct Case {
    const char* picture;
    std::string text;
  };
  // The number of letters picks the form: d gives 1, dd 01, ddd Mon and dddd Monday. Quoted text
  // is copied as it stands, and a doubled quote inside it gives one quote.
  for (const Case& c : {Case{"ddMMyy", "010822"}, Case{"d.M.yyyy", "1.8.2022"},
                        Case{"dddd, d MMMM yyyy", "Monday, 1 August 2022"}, Case{"ddd MMM", "Mon Aug"},
                        Case{"'day' dd 'of ''22'", "day 01 of '22"}}) {
    char text[64];
    const int n = GetDateFormatA(0, 0, &day, c.picture, text, sizeof text);
    // The result counts the closing zero: "010822" returns 7.
    EXPECT_EQ(n, static_cast<int>(c.text.size()) + 1) << c.picture;
    EXPECT_EQ(text, c.text) << c.picture;
  }
  // No date: today, local time.
  const std::time_t now = std::time(nullptr);
  std::tm local;
  localtime_r(&now, &local);
  char expected[16], today[16];
  std::strftime(expected, sizeof expected, "%d%m%y", &local);
  EXPECT_EQ(GetDateFormatA(0, 0, nullptr, "ddMMyy", nullptr, 0), 7);
  ASSERT_EQ(GetDateFormatA(0, 0, nullptr, "ddMMyy", today, sizeof today), 7);
  EXPECT_STREQ(today, expected);
  SYSTEMTIME bad = day;
  bad.wDay = 31;
  // September has 30 days, so each field is in its usual range and only the date as a whole is
  // impossible.
  bad.wMonth = 9;
  EXPECT_EQ(GetDateFormatA(0, 0, &bad, "ddMMyy", today, sizeof today), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}
