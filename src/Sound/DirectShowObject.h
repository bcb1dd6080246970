#pragma once
// A music track played through a DirectShow filter graph (the user's files), with a thread that
// waits for the end of the stream to loop it or stop it.

#include "Sound/ThreadImpl.h"

#include "Platform/DShow.h"
#include "Platform/Synchronization.h"

#include <string>

class DirectShowObject : public CThreadImpl<DirectShowObject, CThreadT<1>> {
public:
  enum State { StateNone = 0, StateStopped = 1, StatePlaying = 2 };

  DirectShowObject();
  ~DirectShowObject() override;

  // Builds the graph for the file (name in UTF-8, any length); false, logged, when the graph
  // cannot be made or cannot render the file.
  bool Create(const std::string& name);
  // Starts from the current position (stopping first when playing); at the end of the stream
  // a looping track starts again, another one stops and rewinds.
  void Play(bool bLoop);
  // Stops and rewinds; true when stopped (also when it was already).
  bool Stop();
  // Moves to the start; false without a position interface.
  bool Rewind();
  // Applies the volume law; while muted only stores the percent for unmuting.
  bool SetVolume(long nPercent);
  // Mutes, remembering the graph's volume, or restores it.
  void ToggleMute();
  bool IsPlaying() const { return m_nState == StatePlaying; }
  // Seconds; 0 when unknown (a failing query is logged).
  double GetPosition();
  double GetDuration();
  // Stops, ends the thread and releases the graph.
  void Release();

  // The completion thread.
  DWORD Run();

  IGraphBuilder* m_pGraphBuilder = nullptr;
  IMediaControl* m_pMediaControl = nullptr;
  IMediaPosition* m_pMediaPosition = nullptr;
  IMediaEvent* m_pMediaEvent = nullptr;
  IBasicAudio* m_pBasicAudio = nullptr;

private:
  bool StopGraph();

  CRITICAL_SECTION m_lock;     // orders the main thread's Play and Stop with the thread's end-of-stream step
  long m_nSavedVolume = 0;     // percent restored by unmuting
  bool m_bMuted = false;
  std::atomic<bool> m_bLoop{false};
  std::atomic<int> m_nState{StateNone};
};
