#pragma once
// The clock family all animation runs on: one global frame clock advanced once per frame, and
// child clocks over it with their own speed and start. In testing mode the global clock advances
// by a fixed step per update and every clock of the family, and the wall-clock date of
// GetLocalTimeOrDebug, follow it, so a run gives the same times every time.

#include <cstdint>

#include "Platform/Types.h"

// Times are seconds; setters take floats, results are doubles.
class CTimer {
public:
  virtual ~CTimer() = default;

  // Changes the rate at which the clock runs (1 = real time).
  virtual void SetSpeed(float fSpeed);
  // The current speed; 0 for clocks that keep none.
  virtual double GetSpeed();
  // Advances a global clock by one frame; nothing for other clocks.
  virtual void Update();
  // The current time. Reading a child clock is what advances it.
  virtual double GetTime() = 0;
  // Restarts the clock at fTime.
  virtual void SetTime(float fTime);
  // The duration of the last frame; 0 where unknown.
  virtual double GetFrameTime();
  // The mean frame duration since the last SetTime; 0 where unknown.
  virtual double GetAverageFrameTime();
  // Overrides the last frame's duration (global real clock only).
  virtual void SetFrameTime(float fTime);
  // Stops a global real clock; time paused never counts.
  virtual void Pause();
  // Lets a paused global real clock run again from now.
  virtual void Resume();
};

// Switches every clock to the global clock's time; set once, before any clock is made.
void SetTimerTestingMode(bool bOn);
// Whether testing mode is on.
bool IsTimerTestingMode();

// The process-wide frame clock, made on first use: the debug clock in testing mode, else a real
// clock over the performance counter (or the multimedia timer when there is no counter).
CTimer* GetGlobalTimer();

// GetLocalTime, or in testing mode 2022-08-01 01:35:25.000 plus the global clock's seconds.
void GetLocalTimeOrDebug(SYSTEMTIME* pTime);

// Millisecond system clock with its own speed and offset.
class CMultimediaTimer : public CTimer {
public:
  CMultimediaTimer();

  // Keeps the time continuous: the time so far counts at the old speed.
  void SetSpeed(float fSpeed) override;
  double GetTime() override;
  void SetTime(float fTime) override;

private:
  DWORD NowMs() const;

  UINT m_nMinPeriod = 1;   // timer resolution bracketing every reading
  DWORD m_dwStart = 0;     // ms
  float m_fOffset = 0.0f;  // seconds
  float m_fSpeed = 1.0f;
};

// Performance-counter system clock.
class CQueryPerformanceTimer : public CTimer {
public:
  // Takes the counter's frequency and starts now.
  CQueryPerformanceTimer();

  double GetTime() override;
  void SetTime(float fTime) override;
  // Whether the system has a performance counter.
  static bool IsAvailable();

private:
  LONGLONG NowCount() const;

  LONGLONG m_nStart = 0;
  LONGLONG m_nFrequency = 1;
  double m_dSecondsPerCount = 1.0;
  double m_dOffset = 0.0;
};

// The real global frame clock over a source clock (anything with GetTime in seconds).
template <class TSource>
class CGlobalRealTimer : public CTimer {
public:
  CGlobalRealTimer() { m_dLastSource = m_source.GetTime(); }

  void SetSpeed(float fSpeed) override { m_dSpeed = fSpeed; }
  double GetSpeed() override { return m_dSpeed; }
  // Adds the source time since the last update, times the speed; nothing while paused. A long
  // gap becomes one long frame.
  void Update() override {
    if (m_bPaused) return;
    double t = m_source.GetTime();
    ++m_nFrameCount;
    m_dFrameTime = (t - m_dLastSource) * m_dSpeed;
    m_dLastSource = t;
    m_dTime += m_dFrameTime;
  }
  double GetTime() override { return m_dTime; }
  // Restarts the time and the frame statistics.
  void SetTime(float fTime) override {
    m_dTime = fTime;
    m_dAverageBase = fTime;
    m_dFrameTime = 0.0;
    m_dLastSource = m_source.GetTime();
    m_nFrameCount = 0;
    m_dPauseStart = 0.0;
  }
  double GetFrameTime() override { return m_dFrameTime; }
  double GetAverageFrameTime() override {
    return m_nFrameCount == 0 ? 0.0 : (m_dTime - m_dAverageBase) / m_nFrameCount;
  }
  void SetFrameTime(float fTime) override { m_dFrameTime = fTime; }
  void Pause() override {
    m_bPaused = true;
    m_dFrameTime = 0.0;
    m_dPauseStart = m_source.GetTime();
  }
  // The paused span, in source seconds, is added to the average base as well.
  void Resume() override {
    m_bPaused = false;
    m_dLastSource = m_source.GetTime();
    m_dAverageBase += m_source.GetTime() - m_dPauseStart;
  }

private:
  double m_dSpeed = 1.0;
  double m_dTime = 0.0;
  double m_dLastSource = 0.0;
  double m_dFrameTime = 0.0;
  TSource m_source;
  double m_dPauseStart = 0.0;
  double m_dAverageBase = 0.0;
  bool m_bPaused = false;
  uint32_t m_nFrameCount = 0;
};

// The testing-mode global clock: a fixed step per update, whatever real time passes.
class CGlobalDebugTimer : public CTimer {
public:
  // Sets the step.
  void SetSpeed(float fSpeed) override { m_dStep = fSpeed; }
  void Update() override { m_dTime += m_dStep; }
  double GetTime() override { return m_dTime; }
  void SetTime(float fTime) override { m_dTime = fTime; }
  double GetFrameTime() override { return m_dStep; }

private:
  double m_dStep = 0.01f;
  double m_dTime = 0.0;
};

// A child clock: advances by the parent's elapsed time times its speed each time it is read.
class CLocalTimer : public CTimer {
public:
  // Starts at 0 over pParent (the global clock unless another is given).
  explicit CLocalTimer(CTimer* pParent = GetGlobalTimer(), float fSpeed = 1.0f);

  // The time so far counts at the old speed.
  void SetSpeed(float fSpeed) override;
  double GetSpeed() override { return m_fSpeed; }
  double GetTime() override;
  // Sets the local time (negative allowed) and counts on from the parent's time now.
  void SetTime(float fTime) override;
  double GetFrameTime() override { return m_pParent->GetFrameTime() * m_fSpeed; }
  double GetAverageFrameTime() override { return m_pParent->GetAverageFrameTime() * m_fSpeed; }

protected:
  float m_fSpeed;
  double m_dTime = 0.0;
  double m_dLastParent;   // the parent's time at the last reading
  CTimer* m_pParent;
};

// A child clock whose new speed also applies to the interval since its last reading.
class CAdjustableLocalTimer : public CLocalTimer {
public:
  using CLocalTimer::CLocalTimer;

  void SetSpeed(float fSpeed) override { m_fSpeed = fSpeed; }
  double GetAverageFrameTime() override { return 0.0; }
};
