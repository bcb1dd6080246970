#pragma once
// Clocks with the platform's units and epochs. The tick counts and the performance counter run
// from system start (CLOCK_MONOTONIC: time in suspend is not counted); FILETIME counts 100 ns
// intervals since 1601-01-01 00:00 UTC; SYSTEMTIME holds a Gregorian date and time.

#include "Platform/Types.h"

using MMRESULT = UINT;
#define TIMERR_NOERROR 0u
#define TIMERR_NOCANDO 97u

struct TIMECAPS {
  UINT wPeriodMin;  // shortest period timeBeginPeriod accepts, ms
  UINT wPeriodMax;  // longest, ms
};
using LPTIMECAPS = TIMECAPS*;

// Milliseconds since system start, wrapping at 2^32.
DWORD timeGetTime();
// Accepts a timer resolution request of 1..1000000 ms (Linux timers need none); TIMERR_NOCANDO
// for a period outside that range.
MMRESULT timeBeginPeriod(UINT period);
// Ends a request made with timeBeginPeriod; the same range rule.
MMRESULT timeEndPeriod(UINT period);
// Fills caps (size must be sizeof(TIMECAPS)) with the accepted periods; TIMERR_NOCANDO otherwise.
MMRESULT timeGetDevCaps(LPTIMECAPS caps, UINT size);

// The performance counter, in counts of QueryPerformanceFrequency per second; never fails.
BOOL QueryPerformanceCounter(LARGE_INTEGER* count);
// The counter's fixed frequency: 10,000,000 counts per second.
BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency);
// Milliseconds since system start, wrapping at 2^32.
DWORD GetTickCount();
// Milliseconds since system start.
ULONGLONG GetTickCount64();

// The current date and time in UTC.
void GetSystemTime(LPSYSTEMTIME time);
// The current date and time in the local time zone (TZ, else the system's).
void GetLocalTime(LPSYSTEMTIME time);
// The current UTC time as a FILETIME.
void GetSystemTimeAsFileTime(LPFILETIME time);
// Converts a valid date (years 1601..30827; wDayOfWeek ignored) to a FILETIME; FALSE with
// ERROR_INVALID_PARAMETER for a field out of range or a day the month does not have.
BOOL SystemTimeToFileTime(const SYSTEMTIME* systemTime, LPFILETIME fileTime);
// Converts a FILETIME below 2^63 to its date, wDayOfWeek included (0 = Sunday); FALSE with
// ERROR_INVALID_PARAMETER otherwise.
BOOL FileTimeToSystemTime(const FILETIME* fileTime, LPSYSTEMTIME systemTime);
