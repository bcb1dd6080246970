/*
 * Serves the Windows time calls from two POSIX clocks: the monotonic one for tick counts and the
 * performance counter, the real-time one for dates. Dates pass through either std::tm or a count
 * of 100 ns ticks since 1601. The two FILETIME conversions share a pair of day-number routines
 * based on 1970, and shift between the epochs by a constant number of days.
 */
#include "Platform/Errors.h"
#include "Platform/Time.h"

#include <ctime>

namespace {

constexpr UINT kPeriodMin = 1;
constexpr UINT kPeriodMax = 1000000;
constexpr ULONGLONG kTicksPerSecond = 10000000;  // FILETIME and performance-counter unit: 100 ns
constexpr ULONGLONG kSeconds1601To1970 = 11644473600ULL;
// The same span as the seconds above: 134774 * 86400 = 11644473600.
constexpr long long kDays1601To1970 = 134774;

timespec Now(clockid_t clock) {
  timespec t;
  clock_gettime(clock, &t);
  return t;
}

ULONGLONG MonotonicMs() {
  const timespec t = Now(CLOCK_MONOTONIC);
  return static_cast<ULONGLONG>(t.tv_sec) * 1000 + static_cast<ULONGLONG>(t.tv_nsec) / 1000000;
}

bool Leap(long long y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month must be 1 to 12, as it indexes the table unchecked.
int DaysInMonth(long long y, int m) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && Leap(y) ? 29 : days[m - 1];
}

// Days from 1970-01-01 to the given civil date, and back (proleptic Gregorian calendar).
long long DaysFromCivil(long long y, unsigned m, unsigned d) {
  // January and February count as months 10 and 11 of the previous year, which puts the leap day
  // at the very end of a year.
  y -= m <= 2;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Day of the year counted from 1 March. For 1970-01-01 the month index is 10, giving (1530 + 2)
  // / 5 = 306; with era 4 and year 369 of it, doe is 135080 and the result 584388 + 135080 -
  // 719468 = 0.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long long>(doe) - 719468;
}

void CivilFromDays(long long z, long long* y, unsigned* m, unsigned* d) {
  z += 719468;
  // An era is 400 years, or 146097 days. Division truncates towards zero, so negative values are
  // shifted first to round down.
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes out the leap days before dividing by 365. On the era's last day, 146096, this gives
  // (146096 - 100 + 4 - 1) / 365 = 399; without the corrections it would give 400.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Undoes the month formula: day 306 gives (1530 + 2) / 153 = 10, which is January, so the year
  // below goes up by one.
  const unsigned mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = static_cast<long long>(yoe) + era * 400 + (*m <= 2);
}

void ToSystemTime(const std::tm& tm, long nanoseconds, LPSYSTEMTIME out) {
  out->wYear = static_cast<WORD>(tm.tm_year + 1900);
  out->wMonth = static_cast<WORD>(tm.tm_mon + 1);
  out->wDayOfWeek = static_cast<WORD>(tm.tm_wday);
  out->wDay = static_cast<WORD>(tm.tm_mday);
  out->wHour = static_cast<WORD>(tm.tm_hour);
  out->wMinute = static_cast<WORD>(tm.tm_min);
  out->wSecond = static_cast<WORD>(tm.tm_sec < 60 ? tm.tm_sec : 59);  // no leap seconds
  out->wMilliseconds = static_cast<WORD>(nanoseconds / 1000000);
}

}  // namespace

// The cast keeps the low 32 bits, so the count wraps after about 49.7 days; unsigned subtraction
// of two readings still gives the right interval across one wrap.
DWORD timeGetTime() { return static_cast<DWORD>(MonotonicMs()); }

MMRESULT timeBeginPeriod(UINT period) {
  // Only the range is checked; no timer setting changes and no state is kept, so timeEndPeriod can
  // use the same test.
  return period >= kPeriodMin && period <= kPeriodMax ? TIMERR_NOERROR : TIMERR_NOCANDO;
}

MMRESULT timeEndPeriod(UINT period) { return timeBeginPeriod(period); }

MMRESULT timeGetDevCaps(LPTIMECAPS caps, UINT size) {
  if (!caps || size != sizeof(TIMECAPS)) return TIMERR_NOCANDO;
  caps->wPeriodMin = kPeriodMin;
  caps->wPeriodMax = kPeriodMax;
  return TIMERR_NOERROR;
}

BOOL QueryPerformanceCounter(LARGE_INTEGER* count) {
  const timespec t = Now(CLOCK_MONOTONIC);
  // One tick is 100 ns, hence the division of the nanoseconds by 100; this rate must match
  // QueryPerformanceFrequency.
  count->QuadPart = static_cast<LONGLONG>(t.tv_sec) * static_cast<LONGLONG>(kTicksPerSecond) + t.tv_nsec / 100;
  return TRUE;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency) {
  frequency->QuadPart = static_cast<LONGLONG>(kTicksPerSecond);
  return TRUE;
}

DWORD GetTickCount() { return static_cast<DWORD>(MonotonicMs()); }

ULONGLONG GetTickCount64() { return MonotonicMs(); }

void GetSystemTime(LPSYSTEMTIME time) {
  const timespec t = Now(CLOCK_REALTIME);
  std::tm tm{};
  gmtime_r(&t.tv_sec, &tm);
  ToSystemTime(tm, t.tv_nsec, time);
}

void GetLocalTime(LPSYSTEMTIME time) {
  const timespec t = Now(CLOCK_REALTIME);
  std::tm tm{};
  localtime_r(&t.tv_sec, &tm);
  ToSystemTime(tm, t.tv_nsec, time);
}

void GetSystemTimeAsFileTime(LPFILETIME time) {
  const timespec t = Now(CLOCK_REALTIME);
  const ULONGLONG ticks = (static_cast<ULONGLONG>(t.tv_sec) + kSeconds1601To1970) * kTicksPerSecond +
                          static_cast<ULONGLONG>(t.tv_nsec) / 100;
  time->dwLowDateTime = static_cast<DWORD>(ticks);
  time->dwHighDateTime = static_cast<DWORD>(ticks >> 32);
}

BOOL SystemTimeToFileTime(const SYSTEMTIME* st, LPFILETIME ft) {
  // The order matters: the month is checked before DaysInMonth uses it as an index. wDayOfWeek is
  // not looked at.
  if (!st || !ft || st->wYear < 1601 || st->wYear > 30827 || st->wMonth < 1 || st->wMonth > 12 || st->wDay < 1 ||
      st->wDay > DaysInMonth(st->wYear, st->wMonth) || st->wHour > 23 || st->wMinute > 59 || st->wSecond > 59 ||
      st->wMilliseconds > 999) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // 1601-01-01 is day -134774 from 1970, so the sum is 0; the year check above keeps it from going
  // negative.
  const auto days = static_cast<ULONGLONG>(DaysFromCivil(st->wYear, st->wMonth, st->wDay) + kDays1601To1970);
  const ULONGLONG seconds = days * 86400 + st->wHour * 3600ULL + st->wMinute * 60ULL + st->wSecond;
  const ULONGLONG ticks = seconds * kTicksPerSecond + st->wMilliseconds * 10000ULL;
  ft->dwLowDateTime = static_cast<DWORD>(ticks);
  ft->dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  return TRUE;
}

BOOL FileTimeToSystemTime(const FILETIME* ft, LPSYSTEMTIME st) {
  // With the top bit set the value would be negative as a signed 64-bit number, and is refused.
  if (!ft || !st || (ft->dwHighDateTime & 0x80000000u)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const ULONGLONG ticks = (static_cast<ULONGLONG>(ft->dwHighDateTime) << 32) | ft->dwLowDateTime;
  const ULONGLONG seconds = ticks / kTicksPerSecond;
  const auto days = static_cast<long long>(seconds / 86400);
  const ULONGLONG inDay = seconds % 86400;
  long long year;
  unsigned month, day;
  CivilFromDays(days - kDays1601To1970, &year, &month, &day);
  st->wYear = static_cast<WORD>(year);
  st->wMonth = static_cast<WORD>(month);
  st->wDay = static_cast<WORD>(day);
  // For 1970-01-01, (134774 + 1) % 7 = 4, a Thursday with Sunday as 0.
  st->wDayOfWeek = static_cast<WORD>((days + 1) % 7);  // 1601-01-01 was a Monday
  st->wHour = static_cast<WORD>(inDay / 3600);
  st->wMinute = static_cast<WORD>(inDay / 60 % 60);
  st->wSecond = static_cast<WORD>(inDay % 60);
  // Ticks left within the second, in units of 10000 per millisecond; anything finer is dropped.
  st->wMilliseconds = static_cast<WORD>(ticks % kTicksPerSecond / 10000);
  return TRUE;
}
