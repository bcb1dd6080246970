/*
 * Tests the date conversions against fixed tick values, then the live clocks against each other
 * and against the C and C++ libraries. Live checks allow for time passing between readings, either
 * by a tolerance or by bracketing one reading between others. The last test covers the timer
 * period calls.
 */
#include "Platform/Errors.h"
#include "Platform/Threads.h"
#include "Platform/Time.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>

namespace {

// Joins the two halves into one 64-bit count; FromTicks is the inverse.
ULONGLONG Ticks(const FILETIME& ft) { return (static_cast<ULONGLONG>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime; }

FILETIME FromTicks(ULONGLONG t) { return {static_cast<DWORD>(t), static_cast<DWORD>(t >> 32)}; }

struct DateCase {
  SYSTEMTIME st;  // year, month, day of week, day, hour, minute, second, ms
  ULONGLONG ticks;
};

TEST(FileTime, ConvertsDatesAround1601_1970And2038BothWays) {
  // The rows sit on edges: the first tick of 1601, the last millisecond before 1970, a leap day in
  // a century year divisible by 400, and the seconds on both sides of the signed 32-bit limit in
  // 2038. The last is 9223372036854775807 - 5807 = 9223372036854770000, the largest non-negative
  // signed count that is a whole number of milliseconds, so it loses nothing when split into
  // fields.
  const DateCase cases[] = {
      {{1601, 1, 1, 1, 0, 0, 0, 0}, 0ULL},
      {{1601, 1, 1, 1, 0, 0, 0, 1}, 10000ULL},
      {{1601, 12, 1, 31, 23, 59, 59, 999}, 315359999990000ULL},
      {{1969, 12, 3, 31, 23, 59, 59, 999}, 116444735999990000ULL},
      {{1970, 1, 4, 1, 0, 0, 0, 0}, 116444736000000000ULL},
      {{2000, 2, 2, 29, 12, 0, 0, 0}, 125962992000000000ULL},
      {{2038, 1, 2, 19, 3, 14, 7, 0}, 137919572470000000ULL},
      {{2038, 1, 2, 19, 3, 14, 8, 0}, 137919572480000000ULL},
      {{2100, 3, 1, 1, 0, 0, 0, 0}, 157520160000000000ULL},
      {{30828, 9, 4, 14, 2, 48, 5, 477}, 0x7FFFFFFFFFFFFFFFULL - 5807},
  };
  for (const DateCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.st.wYear << "-" << c.st.wMonth << "-" << c.st.wDay);
    SYSTEMTIME back{};
    const FILETIME ft = FromTicks(c.ticks);
    ASSERT_TRUE(FileTimeToSystemTime(&ft, &back));
    EXPECT_EQ(back.wYear, c.st.wYear);
    EXPECT_EQ(back.wMonth, c.st.wMonth);
    EXPECT_EQ(back.wDay, c.st.wDay);
    EXPECT_EQ(back.wDayOfWeek, c.st.wDayOfWeek);
    EXPECT_EQ(back.wHour, c.st.wHour);
    EXPECT_EQ(back.wMinute, c.st.wMinute);
    EXPECT_EQ(back.wSecond, c.st.wSecond);
    EXPECT_EQ(back.wMilliseconds, c.st.wMilliseconds);
    if (c.st.wYear > 30827) continue;  // a valid FILETIME whose year SYSTEMTIME input refuses
    FILETIME there{};
    SYSTEMTIME in = c.st;
    // A wrong weekday goes in on purpose: the ticks must come from the date alone.
    in.wDayOfWeek = 6;  // ignored
    ASSERT_TRUE(SystemTimeToFileTime(&in, &there));
    EXPECT_EQ(Ticks(there), c.ticks);
  }
}

TEST(FileTime, RefusesDatesThatDoNotExist) {
  // Each row breaks one rule. 1900 is divisible by 100 but not by 400, so it has no 29 February;
  // the others step just outside the range of a single field.
  const SYSTEMTIME bad[] = {
      {1600, 12, 0, 31, 23, 59, 59, 999}, {30828, 1, 0, 1, 0, 0, 0, 0}, {1900, 2, 0, 29, 0, 0, 0, 0},
      {2023, 4, 0, 31, 0, 0, 0, 0},       {2023, 13, 0, 1, 0, 0, 0, 0}, {2023, 1, 0, 0, 0, 0, 0, 0},
      {2023, 1, 0, 1, 24, 0, 0, 0},       {2023, 1, 0, 1, 0, 60, 0, 0}, {2023, 1, 0, 1, 0, 0, 60, 0},
      {2023, 1, 0, 1, 0, 0, 0, 1000},
  };
  for (const SYSTEMTIME& st : bad) {
    FILETIME ft{123, 456};
    // Cleared on each pass, so the code checked below must come from this call and not from the
    // row before.
    SetLastError(0);
    EXPECT_FALSE(SystemTimeToFileTime(&st, &ft)) << st.wYear << "-" << st.wMonth << "-" << st.wDay;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  }
  // The smallest count with the top bit set, one past the largest accepted.
  const FILETIME negative = FromTicks(0x8000000000000000ULL);
  SYSTEMTIME st{};
  EXPECT_FALSE(FileTimeToSystemTime(&negative, &st));
}

TEST(FileTime, SystemTimeAndFileTimeClocksAgree) {
  SYSTEMTIME now{};
  GetSystemTime(&now);
  FILETIME fromSystem{}, direct{};
  ASSERT_TRUE(SystemTimeToFileTime(&now, &fromSystem));
  GetSystemTimeAsFileTime(&direct);
  // The system time is read first and cut to whole milliseconds, so it should not be ahead of the
  // direct reading unless the clock is set back in between.
  EXPECT_LE(Ticks(fromSystem), Ticks(direct));
  EXPECT_LT(Ticks(direct) - Ticks(fromSystem), 10000000ULL);  // within a second
  const ULONGLONG unixSeconds = static_cast<ULONGLONG>(std::time(nullptr));
  // Goes back from ticks since 1601 to seconds since 1970, to compare with the C library's own
  // clock.
  EXPECT_NEAR(static_cast<double>(Ticks(direct) / 10000000ULL - 11644473600ULL), static_cast<double>(unixSeconds), 2.0);
}

TEST(LocalTime, FollowsTheTimeZone) {
  const char* saved = std::getenv("TZ");
  // In a POSIX TZ string the offset is what must be added to local time to reach UTC, so a minus
  // sign means east.
  setenv("TZ", "XYZ-3", 1);  // three hours east of UTC, no daylight saving
  tzset();
  SYSTEMTIME utc{}, local{};
  GetSystemTime(&utc);
  GetLocalTime(&local);
  FILETIME u{}, l{};
  ASSERT_TRUE(SystemTimeToFileTime(&utc, &u));
  ASSERT_TRUE(SystemTimeToFileTime(&local, &l));
  // An hour is 3600 * 10000000 = 36e9 ticks. The tolerance of 0.01 hours, or 36 seconds, covers
  // the time between the two readings.
  const double hours = (static_cast<double>(Ticks(l)) - static_cast<double>(Ticks(u))) / 36e9;
  EXPECT_NEAR(hours, 3.0, 0.01);
  // The zone belongs to the whole process, so it is put back for the tests that follow; an unset
  // variable must be unset again, not left empty.
  if (saved) setenv("TZ", saved, 1); else unsetenv("TZ");
  tzset();
}

TEST(Counters, AdvanceInTheirUnits) {
  LARGE_INTEGER f{}, c0{}, c1{};
  ASSERT_TRUE(QueryPerformanceFrequency(&f));
  EXPECT_EQ(f.QuadPart, 10000000);
  // Each counter's advance lies between the C++ clock's advances inside and around its two
  // readings, however long the machine keeps the test waiting.
  using Steady = std::chrono::steady_clock;
  const auto ms = [](Steady::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
  // The outer pair encloses all the counter readings, while the inner pair encloses just the
  // sleep. Moving a reading across one of these lines would break the bounds below.
  const auto outer0 = Steady::now();
  QueryPerformanceCounter(&c0);
  const DWORD t0 = timeGetTime(), k0 = GetTickCount();
  const ULONGLONG k640 = GetTickCount64();
  const auto inner0 = Steady::now();
  Sleep(100);
  const auto inner1 = Steady::now();
  QueryPerformanceCounter(&c1);
  const DWORD t1 = timeGetTime(), k1 = GetTickCount();
  const ULONGLONG k641 = GetTickCount64();
  const auto outer1 = Steady::now();
  const double least = ms(inner1 - inner0), most = ms(outer1 - outer0);
  EXPECT_GE(least, 100.0);
  const double qpcMs = static_cast<double>(c1.QuadPart - c0.QuadPart) * 1000.0 / static_cast<double>(f.QuadPart);
  // The slack of 1e-4 ms is exactly one 100 ns tick, the most that truncating the two readings can
  // shift their difference.
  EXPECT_GE(qpcMs, least - 1e-4);  // its unit is 100 ns
  EXPECT_LE(qpcMs, most + 1e-4);
  // The millisecond counters drop the fraction: one either way.
  for (const double counted : {static_cast<double>(t1 - t0), static_cast<double>(k1 - k0),
                               static_cast<double>(k641 - k640)}) {
    // From 5.9 to 106.0 ms the counter goes from 5 to 106 and shows 101 for 100.1 elapsed; from
    // 5.0 to 105.9 it shows 100 for 100.9.
    EXPECT_GE(counted, least - 1);
    EXPECT_LE(counted, most + 1);
  }
  // The 32-bit count is the low half of the 64-bit one (read between two readings of it).
  const ULONGLONG before = GetTickCount64();
  const DWORD low = GetTickCount();
  const ULONGLONG after = GetTickCount64();
  EXPECT_GE(low, static_cast<DWORD>(before));
  EXPECT_LE(low, static_cast<DWORD>(after));
}

TEST(MultimediaTimer, ReportsAndChecksItsPeriods) {
  TIMECAPS caps{};
  ASSERT_EQ(timeGetDevCaps(&caps, sizeof caps), TIMERR_NOERROR);
  EXPECT_EQ(caps.wPeriodMin, 1u);
  // The size must match exactly; one byte short is refused.
  EXPECT_EQ(timeGetDevCaps(&caps, sizeof caps - 1), TIMERR_NOCANDO);
  EXPECT_EQ(timeBeginPeriod(caps.wPeriodMin), TIMERR_NOERROR);
  EXPECT_EQ(timeEndPeriod(caps.wPeriodMin), TIMERR_NOERROR);
  EXPECT_EQ(timeBeginPeriod(0), TIMERR_NOCANDO);
}

}  // namespace
