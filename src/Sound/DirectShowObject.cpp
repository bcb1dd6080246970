/*
 * Plays a file through a DirectShow graph while a second thread waits for the stream to end.
 * Create builds the graph and fetches its interfaces, Play and Stop drive it from the caller's
 * side, and Run rewinds or stops it on completion. The two sides meet in m_nState: StateStopped
 * makes the thread doze, StatePlaying makes it wait for completion, and StateNone ends it. Changes
 * between playing and stopped are made under m_lock, so an end of stream cannot interleave with a
 * Play or Stop.
 */
#include "Sound/DirectShowObject.h"

#include "Sound/SoundObject.h"
#include "Utils/Log.h"

#include "Platform/CodePages.h"

namespace {

template <class I>
void ReleaseInterface(I*& p) {
  if (p) p->Release();
  // Nulling makes a repeated Release harmless here, as when the destructor follows an explicit
  // call.
  p = nullptr;
}

}  // namespace

DirectShowObject::DirectShowObject() { InitializeCriticalSection(&m_lock); }

DirectShowObject::~DirectShowObject() {
  // Comes first because stopping a playing graph still enters the lock.
  Release();
  DeleteCriticalSection(&m_lock);
}

bool DirectShowObject::Create(const std::string& name) {
  CLog& log = GetMainLog();
  HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                reinterpret_cast<void**>(&m_pGraphBuilder));
  if (FAILED(hr)) {
    CLog::Print(log, "CoCreateInstance(CLSID_FilterGraph) FAILED: %x\n", static_cast<unsigned>(hr));
    return false;
  }
  // A missing interface is logged but does not fail Create. Its pointer stays null, and the
  // methods that depend on it test for that and return early.
  if (FAILED(hr = m_pGraphBuilder->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&m_pMediaControl))))
    CLog::Print(log, "m_pGraphBuilder->QueryInterface(IID_IMediaControl) FAILED: %x\n", static_cast<unsigned>(hr));
  if (FAILED(hr = m_pGraphBuilder->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(&m_pMediaEvent))))
    CLog::Print(log, "m_pGraphBuilder->QueryInterface(IID_IMediaEvent) FAILED: %x\n", static_cast<unsigned>(hr));
  if (FAILED(hr = m_pGraphBuilder->QueryInterface(IID_IMediaPosition, reinterpret_cast<void**>(&m_pMediaPosition))))
    CLog::Print(log, "m_pGraphBuilder->QueryInterface(IID_IMediaPosition) FAILED: %x\n", static_cast<unsigned>(hr));
  if (FAILED(hr = m_pGraphBuilder->QueryInterface(IID_IBasicAudio, reinterpret_cast<void**>(&m_pBasicAudio))))
    CLog::Print(log, "m_pGraphBuilder->QueryInterface(IID_IBasicAudio) FAILED: %x\n", static_cast<unsigned>(hr));
  // Run ends at once in StateNone, so the thread can do its work only after this is set.
  m_nState = StateStopped;

  // Names are UTF-8 bytes whatever the ANSI code page, and of any length.
  const int count = MultiByteToWideChar(CP_UTF8, 0, name.c_str(), -1, nullptr, 0);
  // The length of -1 makes the count include the terminating zero, so "abc" needs 4. A name that
  // cannot be converted ends up as an empty string.
  std::wstring wide(count > 0 ? static_cast<std::size_t>(count) : 1u, L'\0');
  if (count > 0) MultiByteToWideChar(CP_UTF8, 0, name.c_str(), -1, wide.data(), count);
  if (FAILED(hr = m_pGraphBuilder->RenderFile(wide.c_str(), nullptr))) {
    CLog::Print(log, "m_pGraphBuilder->RenderFile FAILED: %x\n", static_cast<unsigned>(hr));
    return false;
  }
  IVideoWindow* pVideoWindow = nullptr;
  if (SUCCEEDED(m_pGraphBuilder->QueryInterface(IID_IVideoWindow, reinterpret_cast<void**>(&pVideoWindow)))) {
    // A file with a picture would otherwise open its own window when the graph runs.
    pVideoWindow->put_AutoShow(OAFALSE);
    pVideoWindow->Release();
  }
  return true;
}

void DirectShowObject::Play(bool bLoop) {
  if (!m_pMediaControl) return;
  EnterCriticalSection(&m_lock);
  // Stop enters the lock a second time, which a critical section allows to the thread that holds
  // it. It also rewinds, so playing a track that already plays restarts it.
  if (m_nState == StatePlaying) Stop();
  const HRESULT hr = m_pMediaControl->Run();
  if (FAILED(hr)) {
    CLog::Print(GetMainLog(), "m_pMediaControl->Run FAILED: %x\n", static_cast<unsigned>(hr));
    LeaveCriticalSection(&m_lock);
    return;
  }
  m_bLoop = bLoop;
  m_nState = StatePlaying;
  LeaveCriticalSection(&m_lock);
  // The state must be StatePlaying before this, because the woken thread checks it again and goes
  // on dozing while it is StateStopped.
  Wake();
}

// Called with m_lock held and a non-null m_pMediaControl: Stop tests the pointer, and Run comes
// here only in StatePlaying, which Play sets only with that interface present. On failure the
// state stays as it was, so the caller can tell that the graph may still be running.
bool DirectShowObject::StopGraph() {
  const HRESULT hr = m_pMediaControl->Stop();
  if (FAILED(hr)) {
    CLog::Print(GetMainLog(), "m_pMediaControl->Stop FAILED: %x\n", static_cast<unsigned>(hr));
    return false;
  }
  Rewind();
  m_nState = StateStopped;
  return true;
}

bool DirectShowObject::Stop() {
  if (!m_pMediaControl) return false;
  EnterCriticalSection(&m_lock);
  // The thread is not suspended: it waits for the next end of stream, which a stopped graph
  // does not reach, or dozes until the next Play.
  const bool bStopped = m_nState == StateStopped || StopGraph();
  LeaveCriticalSection(&m_lock);
  return bStopped;
}

bool DirectShowObject::Rewind() {
  if (!m_pMediaPosition) return false;
  const HRESULT hr = m_pMediaPosition->put_CurrentPosition(0.0);
  if (FAILED(hr)) CLog::Print(GetMainLog(), "m_pMediaPosition->put_CurrentPosition FAILED: %x\n", static_cast<unsigned>(hr));
  return true;
}

bool DirectShowObject::SetVolume(long nPercent) {
  if (!m_pBasicAudio) return false;
  if (m_bMuted) {
    // Touching the graph now would make the track audible; ToggleMute applies this percent when it
    // unmutes.
    m_nSavedVolume = nPercent;
    return true;
  }
  // The interface takes hundredths of a decibel, where 0 is full volume, so the percent is
  // converted first.
  const HRESULT hr = m_pBasicAudio->put_Volume(PercentToHundredthsOfDecibel(nPercent));
  if (FAILED(hr)) {
    CLog::Print(GetMainLog(), "m_pBasicAudio->put_Volume FAILED: %x\n", static_cast<unsigned>(hr));
    return false;
  }
  return true;
}

void DirectShowObject::ToggleMute() {
  CLog& log = GetMainLog();
  if (!m_bMuted) {
    m_nSavedVolume = 0;
    if (m_pBasicAudio) {
      LONG volume = 0;
      HRESULT hr = m_pBasicAudio->get_Volume(&volume);
      if (FAILED(hr)) CLog::Print(log, "m_pBasicAudio->get_Volume FAILED: %x\n", static_cast<unsigned>(hr));
      else m_nSavedVolume = HundredthsOfDecibelToPercent(volume);
      // -10000 is -100 dB, DirectShow's silence. The old volume has to be read before this, or the
      // silence itself would be saved.
      if (FAILED(hr = m_pBasicAudio->put_Volume(-10000)))
        CLog::Print(log, "m_pBasicAudio->put_Volume FAILED: %x\n", static_cast<unsigned>(hr));
    }
    m_bMuted = true;
    return;
  }
  m_bMuted = false;
  if (m_pBasicAudio) {
    // A SetVolume made during the mute has replaced the saved percent, so the latest setting wins
    // over the one read when muting.
    const HRESULT hr = m_pBasicAudio->put_Volume(PercentToHundredthsOfDecibel(m_nSavedVolume));
    if (FAILED(hr)) CLog::Print(log, "m_pBasicAudio->put_Volume FAILED: %x\n", static_cast<unsigned>(hr));
  }
}

double DirectShowObject::GetPosition() {
  if (!m_pMediaPosition) return 0.0;
  REFTIME t = 0;
  const HRESULT hr = m_pMediaPosition->get_CurrentPosition(&t);
  if (FAILED(hr)) {
    CLog::Print(GetMainLog(), "m_pMediaPosition->get_CurrentPosition FAILED: %x\n", static_cast<unsigned>(hr));
    return 0.0;
  }
  return t;
}

double DirectShowObject::GetDuration() {
  if (!m_pMediaPosition) return 0.0;
  REFTIME t = 0;
  const HRESULT hr = m_pMediaPosition->get_Duration(&t);
  if (FAILED(hr)) {
    CLog::Print(GetMainLog(), "m_pMediaPosition->get_Duration FAILED: %x\n", static_cast<unsigned>(hr));
    return 0.0;
  }
  return t;
}

void DirectShowObject::Release() {
  if (m_nState == StatePlaying) Stop();
  // The thread blocks only in WaitForCompletion, in a doze or on the lock, holding nothing.
  Terminate();
  // The interfaces may go only after the thread has ended, since Run calls through m_pMediaEvent
  // and reaches others through StopGraph and Rewind.
  m_nState = StateNone;
  ReleaseInterface(m_pBasicAudio);
  ReleaseInterface(m_pMediaPosition);
  ReleaseInterface(m_pMediaEvent);
  ReleaseInterface(m_pMediaControl);
  ReleaseInterface(m_pGraphBuilder);
}

DWORD DirectShowObject::Run() {
  if (!m_pMediaEvent) return 1;
  for (;;) {
    // Stopped by the main thread or at the end of a stream: wait for the next Play.
    while (m_nState == StateStopped) Doze();
    if (m_nState == StateNone) return 0;
    LONG code = 0;
    // INFINITE becomes -1 as a LONG, meaning no timeout. The lock is not held here, or Play and
    // Stop would block until the track ended.
    const HRESULT hr = m_pMediaEvent->WaitForCompletion(static_cast<LONG>(INFINITE), &code);
    if (FAILED(hr)) CLog::Print(GetMainLog(), "m_pMediaEvent->WaitForCompletion FAILED: %x\n", static_cast<unsigned>(hr));
    if (FAILED(hr) || code != EC_COMPLETE) {
      // Playback failed: the play is over, so the player moves on to its next track.
      EnterCriticalSection(&m_lock);
      // When the graph refuses to stop, StopGraph leaves StatePlaying behind, so the state is
      // forced; otherwise IsPlaying would stay true for a dead track. If Stop got in first,
      // nothing is left to do.
      if (m_nState == StatePlaying && !StopGraph()) m_nState = StateStopped;
      LeaveCriticalSection(&m_lock);
      // A failed wait ends the thread, while another completion code only ends this play and
      // returns to dozing.
      if (FAILED(hr)) return 1;
      continue;
    }
    EnterCriticalSection(&m_lock);
    // Done for both cases: a looping track needs it to start over, and one that Stop has halted
    // meanwhile is merely set to the start again.
    Rewind();
    // A looping graph keeps running and plays from the start again.
    if (!m_bLoop && m_nState == StatePlaying) StopGraph();
    LeaveCriticalSection(&m_lock);
  }
}
