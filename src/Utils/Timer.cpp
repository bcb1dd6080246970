/*
 * Supplies time in seconds from the system clocks or, in testing mode, from a fixed-step clock.
 * The system clocks subtract a start reading and add an offset, while CLocalTimer accumulates its
 * parent's progress whenever it is read. The low-level readings check the testing flag each time,
 * so it must be set before clocks are made: a start taken in one mode means nothing in the other.
 */
#include "Utils/Timer.h"

#include "Platform/Time.h"

namespace {

bool g_bTestingMode = false;

}  // namespace

// Defaults for clocks that do not support an operation.
void CTimer::SetSpeed(float) {}
double CTimer::GetSpeed() { return 0.0; }
void CTimer::Update() {}
void CTimer::SetTime(float) {}
double CTimer::GetFrameTime() { return 0.0; }
double CTimer::GetAverageFrameTime() { return 0.0; }
void CTimer::SetFrameTime(float) {}
void CTimer::Pause() {}
void CTimer::Resume() {}

void SetTimerTestingMode(bool bOn) { g_bTestingMode = bOn; }

bool IsTimerTestingMode() { return g_bTestingMode; }

CTimer* GetGlobalTimer() {
  // Both live until the process ends; clocks made from them may be read to the very end.
  if (g_bTestingMode) {
    static CTimer* debugTimer = new CGlobalDebugTimer;
    return debugTimer;
  }
  // Testing mode is off here, so the source clock's constructor reads the system and does not
  // re-enter this function during the initialisation.
  static CTimer* realTimer = CQueryPerformanceTimer::IsAvailable()
                                 ? static_cast<CTimer*>(new CGlobalRealTimer<CQueryPerformanceTimer>)
                                 : static_cast<CTimer*>(new CGlobalRealTimer<CMultimediaTimer>);
  return realTimer;
}

void GetLocalTimeOrDebug(SYSTEMTIME* pTime) {
  if (!g_bTestingMode) {
    GetLocalTime(pTime);
    return;
  }
  SYSTEMTIME start = {};
  start.wYear = 2022;
  start.wMonth = 8;
  // SystemTimeToFileTime ignores the weekday; the date decides.
  start.wDayOfWeek = 1;
  start.wDay = 1;
  start.wHour = 1;
  start.wMinute = 35;
  start.wSecond = 25;
  FILETIME fileTime;
  SystemTimeToFileTime(&start, &fileTime);
  ULARGE_INTEGER units;
  units.LowPart = fileTime.dwLowDateTime;
  units.HighPart = fileTime.dwHighDateTime;
  // A FILETIME counts units of 100 ns: 1.5 seconds add 15,000,000 and give 01:35:26.500.
  units.QuadPart += static_cast<ULONGLONG>(static_cast<LONGLONG>(GetGlobalTimer()->GetTime() * 10000000.0));
  fileTime.dwLowDateTime = units.LowPart;
  fileTime.dwHighDateTime = units.HighPart;
  FileTimeToSystemTime(&fileTime, pTime);
}

CMultimediaTimer::CMultimediaTimer() {
  TIMECAPS caps;
  if (timeGetDevCaps(&caps, sizeof caps) == TIMERR_NOERROR) m_nMinPeriod = caps.wPeriodMin;
  m_dwStart = NowMs();
}

DWORD CMultimediaTimer::NowMs() const {
  // Going through LONGLONG lets the value wrap at 32 bits as timeGetTime does; a direct cast of a
  // larger double would be undefined.
  if (g_bTestingMode) return static_cast<DWORD>(static_cast<LONGLONG>(GetGlobalTimer()->GetTime() * 1000.0));
  timeBeginPeriod(m_nMinPeriod);
  DWORD now = timeGetTime();
  timeEndPeriod(m_nMinPeriod);
  return now;
}

void CMultimediaTimer::SetSpeed(float fSpeed) {
  // Read before the speed changes. After 10 s at speed 1, switching to 2 makes 10 the offset, and
  // 3 s later the clock shows 16.
  double time = GetTime();
  m_fSpeed = fSpeed;
  SetTime(static_cast<float>(time));
}

double CMultimediaTimer::GetTime() {
  // Unsigned subtraction survives a wrap of the counter: start 4294967290 and now 4 give 10 ms.
  return static_cast<DWORD>(NowMs() - m_dwStart) * 0.001 * m_fSpeed + m_fOffset;
}

void CMultimediaTimer::SetTime(float fTime) {
  m_dwStart = NowMs();
  m_fOffset = fTime;
}

bool CQueryPerformanceTimer::IsAvailable() {
  LARGE_INTEGER frequency;
  return QueryPerformanceFrequency(&frequency) && frequency.QuadPart > 0;
}

CQueryPerformanceTimer::CQueryPerformanceTimer() {
  LARGE_INTEGER frequency;
  if (QueryPerformanceFrequency(&frequency) && frequency.QuadPart > 0) m_nFrequency = frequency.QuadPart;
  m_dSecondsPerCount = 1.0 / static_cast<double>(m_nFrequency);
  // Needs m_nFrequency set, since NowCount scales by it in testing mode.
  m_nStart = NowCount();
}

LONGLONG CQueryPerformanceTimer::NowCount() const {
  // In testing mode the count is the global time in counter units, so this clock runs at the
  // global clock's rate whatever the counter's frequency.
  if (g_bTestingMode) return static_cast<LONGLONG>(GetGlobalTimer()->GetTime() * static_cast<double>(m_nFrequency));
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return now.QuadPart;
}

double CQueryPerformanceTimer::GetTime() {
  // Subtracting as integers first keeps the precision that large counts would lose as doubles.
  return static_cast<double>(NowCount() - m_nStart) * m_dSecondsPerCount + m_dOffset;
}

void CQueryPerformanceTimer::SetTime(float fTime) {
  m_nStart = NowCount();
  m_dOffset = fTime;
}

// m_dLastParent is declared before m_pParent and so initialised first; it must read the parameter,
// not the member. The parent is not owned and must outlive this clock.
CLocalTimer::CLocalTimer(CTimer* pParent, float fSpeed)
    : m_fSpeed(fSpeed), m_dLastParent(pParent->GetTime()), m_pParent(pParent) {}

void CLocalTimer::SetSpeed(float fSpeed) {
  // Called for its effect: it books the time up to now at the old speed.
  GetTime();
  m_fSpeed = fSpeed;
}

double CLocalTimer::GetTime() {
  double parentTime = m_pParent->GetTime();
  m_dTime += (parentTime - m_dLastParent) * m_fSpeed;
  m_dLastParent = parentTime;
  return m_dTime;
}

void CLocalTimer::SetTime(float fTime) {
  m_dTime = fTime;
  m_dLastParent = m_pParent->GetTime();
}
