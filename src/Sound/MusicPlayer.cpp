/*
 * Plays a list of tracks by turning each request into a short script of queued commands. Play and
 * Stop push an urgent command that clears the old script, then add the new one; ProcessCommands
 * runs instant commands back to back and pauses at a fade or a wait, which later calls advance.
 * The state variable holds the fade or wait in progress, or idle when the next command may be
 * taken. MusicTrack hides which back end plays the sound, testing its pointers in a fixed order
 * and forwarding to the one that is set. The tracks borrow the player's library object, so they
 * have to go before it does.
 */
#include "Sound/MusicPlayer.h"

#include "Sound/DirectShowObject.h"
#include "Sound/OggStream.h"
#include "Sound/SoundObject.h"
#include "Utils/Log.h"

#include "Platform/Resources.h"

#include <algorithm>

// ---------------------------------------------------------------------------------------------
// MusicTrack

void MusicTrack::Play(bool bLoop) {
  if (m_pSoundObject) {
    m_pSoundObject->PlayBuffer(bLoop);
  } else if (m_pOggStream) {
    m_pOggStream->Play(bLoop);
  } else if (m_pDirectShowObject) {
    m_pDirectShowObject->Play(bLoop);
  } else if (m_hLibraryStream) {
    // The third argument is a mask, so the loop bit alone is set or cleared. The TRUE in the next
    // call restarts the stream from its beginning.
    m_pLibrary->BASS_ChannelFlags(m_hLibraryStream, bLoop ? CBassLibrary::kLoopFlag : 0, CBassLibrary::kLoopFlag);
    m_pLibrary->BASS_ChannelPlay(m_hLibraryStream, TRUE);
  }
}

void MusicTrack::Stop() {
  if (m_pSoundObject) {
    // A paused sound has its buffer stopped already, so that call is skipped. When stopping fails,
    // the flags stay as they are and the object still counts as playing.
    if (!m_pSoundObject->m_bPaused && m_pSoundObject->m_pDSBuffer && FAILED(m_pSoundObject->m_pDSBuffer->Stop())) return;
    m_pSoundObject->m_bPlaying = 0;
    m_pSoundObject->m_bPaused = 0;
    if (m_pSoundObject->m_pDSBuffer) m_pSoundObject->m_pDSBuffer->SetCurrentPosition(0);
  } else if (m_pOggStream) {
    m_pOggStream->Stop();
  } else if (m_pDirectShowObject) {
    m_pDirectShowObject->Stop();
  } else if (m_hLibraryStream) {
    m_pLibrary->BASS_ChannelStop(m_hLibraryStream);
  }
}

void MusicTrack::SetVolume(int32_t nPercent) {
  // Maps the percent linearly into the track's own range: with 20 to 60, a request for 50 gives 40
  // * 0.5 + 20 = 40. The default range of 0 to 100 would change nothing and is skipped.
  if (m_nVolumeMin != 0 || m_nVolumeMax != 100)
    nPercent = static_cast<int32_t>(static_cast<float>(m_nVolumeMax - m_nVolumeMin) * (static_cast<float>(nPercent) * 0.01f) +
                                    static_cast<float>(m_nVolumeMin));
  nPercent = std::max<int32_t>(nPercent, 0);  // a range reaching below 0 is silent there
  m_nVolume = nPercent;
  if (m_pSoundObject) {
    m_pSoundObject->SetVolume(static_cast<DWORD>(nPercent));
  } else if (m_pOggStream) {
    if (m_pOggStream->m_pStream) m_pOggStream->m_pStream->SetVolume(static_cast<DWORD>(nPercent));
  } else if (m_pDirectShowObject) {
    m_pDirectShowObject->SetVolume(nPercent);
  } else if (m_hLibraryStream) {
    m_pLibrary->SetVolume(nPercent);
  }
}

bool MusicTrack::IsPlaying() {
  if (m_pSoundObject) {
    DWORD status = 0;
    if (m_pSoundObject->m_pDSBuffer && SUCCEEDED(m_pSoundObject->m_pDSBuffer->GetStatus(&status)) &&
        (status & DSBSTATUS_PLAYING))
      return true;
    // A paused sound still counts as playing although its buffer is stopped, so a pause does not
    // make the player move on to the next track.
    return m_pSoundObject->m_bPlaying && m_pSoundObject->m_bPaused;
  }
  if (m_pOggStream) return m_pOggStream->IsPlaying();
  if (m_pDirectShowObject) return m_pDirectShowObject->IsPlaying();
  if (m_hLibraryStream) return m_pLibrary->BASS_ChannelIsActive(m_hLibraryStream) == CBassLibrary::kActivePlaying;
  return false;
}

void MusicTrack::ToggleMute() {
  if (m_pSoundObject) {
    if (m_pSoundObject->m_bMuted) {
      m_pSoundObject->m_bMuted = 0;
      m_pSoundObject->SetVolume(m_pSoundObject->m_nVolume);
    } else {
      // Silences the buffer directly and leaves the object's m_nVolume untouched, which is the
      // value the unmuting branch applies again.
      if (m_pSoundObject->m_pDSBuffer) m_pSoundObject->m_pDSBuffer->SetVolume(DSBVOLUME_MIN);
      m_pSoundObject->m_bMuted = 1;
    }
  } else if (m_pOggStream) {
    if (m_pOggStream->m_pStream) m_pOggStream->m_pStream->ToggleMute();
  } else if (m_pDirectShowObject) {
    m_pDirectShowObject->ToggleMute();
  } else if (m_hLibraryStream) {
    if (m_bLibraryMuted) m_pLibrary->UnmuteTrack();
    else m_pLibrary->MuteTrack();
    m_bLibraryMuted = !m_bLibraryMuted;
  }
}

// Works on a track whose back end failed to open as well, and a second call finds null pointers
// and a zero handle and does nothing.
void MusicTrack::Release() {
  Stop();
  delete m_pSoundObject;
  m_pSoundObject = nullptr;
  delete m_pOggStream;
  m_pOggStream = nullptr;
  if (m_pDirectShowObject) {
    m_pDirectShowObject->Release();
    delete m_pDirectShowObject;
    m_pDirectShowObject = nullptr;
  }
  if (m_hLibraryStream) {
    // The mute calls take no stream handle, so a mute set through this track is undone before its
    // stream goes.
    if (m_bLibraryMuted) m_pLibrary->UnmuteTrack();
    m_pLibrary->BASS_StreamFree(m_hLibraryStream);
    m_hLibraryStream = 0;
  }
}

double MusicTrack::GetPosition() {
  if (m_pSoundObject) return 0.0;
  if (m_pOggStream) return m_pOggStream->GetPosition();
  if (m_pDirectShowObject) return m_pDirectShowObject->GetPosition();
  if (m_hLibraryStream) {
    const CBassLibrary::QWORD bytes = m_pLibrary->BASS_ChannelGetPosition(m_hLibraryStream, 0);
    // BASS reports a failure as a position with all bits set; it must be caught before the
    // conversion. A negative number of seconds, the conversion's own error value, becomes 0 below.
    if (bytes == ~CBassLibrary::QWORD(0)) return 0.0;
    const double seconds = m_pLibrary->BASS_ChannelBytes2Seconds(m_hLibraryStream, bytes);
    return seconds > 0 ? seconds : 0.0;
  }
  return 0.0;
}

double MusicTrack::GetDuration() {
  if (m_pSoundObject) return m_pSoundObject->m_fDuration;
  if (m_pOggStream) return m_pOggStream->GetDuration();
  if (m_pDirectShowObject) return m_pDirectShowObject->GetDuration();
  if (m_hLibraryStream) {
    const CBassLibrary::QWORD bytes = m_pLibrary->BASS_ChannelGetLength(m_hLibraryStream, 0);
    if (bytes == ~CBassLibrary::QWORD(0)) return 0.0;
    const double seconds = m_pLibrary->BASS_ChannelBytes2Seconds(m_hLibraryStream, bytes);
    return seconds > 0 ? seconds : 0.0;
  }
  return 0.0;
}

// ---------------------------------------------------------------------------------------------
// CMusicPlayer

CMusicPlayer::CMusicPlayer() : m_pLibrary(std::make_unique<CBassLibrary>()) {}

// Stop acts only in a wait state, so Release stops each track again whatever the state. The
// library goes last because library tracks hold a plain pointer to it.
CMusicPlayer::~CMusicPlayer() {
  Stop();
  for (MusicTrack* pTrack : m_tracks) {
    pTrack->Release();
    delete pTrack;
  }
  m_tracks.clear();
  m_pLibrary.reset();
}

bool CMusicPlayer::AddTrack(const char* szName, uint32_t nResourceId, uint32_t nKind, int32_t nVolumeMin,
                            int32_t nVolumeMax) {
  const std::string name = szName ? szName : "";
  auto pTrack = std::make_unique<MusicTrack>();
  bool bOpened = false;

  if (m_pLibrary->Usable()) {
    const LPCSTR resourceName = nResourceId ? MAKEINTRESOURCEA(nResourceId) : name.c_str();
    if (HRSRC hInfo = FindResourceA(nullptr, resourceName, RT_RCDATA)) {
      HGLOBAL hData = LoadResource(nullptr, hInfo);
      const void* pBytes = LockResource(hData);
      if (!pBytes) {
        CLog::Print(GetMainLog(), "  CMusicPlayer::AddTrack::LockResource error: returned NULL\n");
        return false;  // the track is freed with its holder
      }
      pTrack->m_hLibraryStream = m_pLibrary->BASS_StreamCreateFile(TRUE, pBytes, 0, SizeofResource(nullptr, hInfo), 0);
      // On Win32 this does not unmap the resource, so the bytes stay readable for the stream,
      // which BASS plays from that memory in place.
      FreeResource(hData);
    }
    // Reached when there is no such resource or BASS could not open it: the name is then tried as
    // a file path.
    if (!pTrack->m_hLibraryStream) {
      pTrack->m_hLibraryStream = m_pLibrary->BASS_StreamCreateFile(FALSE, name.c_str(), 0, 0, 0);
      if (!pTrack->m_hLibraryStream)
        CLog::Print(GetMainLog(), "BASS_StreamCreateFile FAILED with error: %d!\n", m_pLibrary->ErrorCode());
    }
    if (pTrack->m_hLibraryStream) {
      pTrack->m_pLibrary = m_pLibrary.get();
      bOpened = true;
    }
  }

  if (!bOpened) {
    if (nKind == 2) {
      pTrack->m_pDirectShowObject = new DirectShowObject;
      bOpened = pTrack->m_pDirectShowObject->Create(name);
    } else if (nKind == 1) {
      pTrack->m_pOggStream = new COggStream;
      bOpened = pTrack->m_pOggStream->Init() && pTrack->m_pOggStream->Open(nResourceId, name.c_str());
    } else {
      pTrack->m_pSoundObject = new SoundObject;
      bOpened = SUCCEEDED(pTrack->m_pSoundObject->Create(nResourceId, name.c_str(), static_cast<int>(nKind), false, false));
    }
    if (!bOpened) {
      // MusicTrack has no destructor that frees its back end, so Release must run before the
      // holder deletes the track.
      pTrack->Release();
      return false;
    }
  }

  pTrack->m_nVolumeMin = nVolumeMin;
  pTrack->m_nVolumeMax = nVolumeMax;
  // Brings the track to the bottom of its range. The first CmdApplyStartVolume comes before
  // CmdPlay and finds no playing track, so this is the level a first start is heard at.
  pTrack->SetVolume(0);
  // From here the list owns the track, and the player's destructor deletes it.
  m_tracks.push_back(pTrack.release());
  return true;
}

void CMusicPlayer::PushCommand(Command code, bool bUrgent) {
  // The urgent command goes to the back and the ordinary ones ahead of it are then removed: fade
  // out, stop, next track plus an urgent idle leaves just the idle. The loop below ends at the
  // latest on the command added here.
  m_queue.push_back({code, bUrgent ? 1 : 0});
  if (!bUrgent) return;
  // Every ordinary command queued before the first urgent one is dropped.
  while (!m_queue.empty() && !m_queue.front().urgent) m_queue.erase(m_queue.begin());
  m_bUrgentPending = true;
}

void CMusicPlayer::Play(bool bLoop, bool bFade) {
  if (m_tracks.empty()) {
    ProcessCommands();
    return;
  }
  if (m_nCurrentTrack == -1) m_nCurrentTrack = 0;
  m_bLoop = bLoop;
  m_bFade = bFade;
  // Drops the rest of the old script and breaks off a fade or wait. It is also what starts a new
  // player, whose state of 0 is not idle and would hold ordinary commands back.
  PushCommand(CmdIdle, true);
  PushCommand(CmdApplyStartVolume, false);
  if (bFade) {
    PushCommand(bLoop ? CmdPlayLooped : CmdPlay, false);
    PushCommand(CmdFadeIn, false);
    // The last fade step falls short of the full duration, so the exact target is set afterwards.
    PushCommand(CmdApplyTargetVolume, false);
    PushCommand(CmdWaitForEnd, false);
    if (!bLoop) {
      PushCommand(CmdFadeOut, false);
      // Must precede CmdStop, which forgets the playing track. It leaves the track at the start
      // volume for its next turn.
      PushCommand(CmdApplyStartVolume, false);
      PushCommand(CmdStop, false);
      PushCommand(CmdNextTrack, false);
    }
  } else {
    PushCommand(bLoop ? CmdPlayLooped : CmdPlay, false);
    PushCommand(CmdApplyTargetVolume, false);
    if (!bLoop) {
      PushCommand(CmdWaitWhilePlaying, false);
      PushCommand(CmdStop, false);
      PushCommand(CmdNextTrack, false);
    }
  }
  ProcessCommands();
}

void CMusicPlayer::Stop() {
  if (m_nState != CmdWaitWhilePlaying && m_nState != CmdWaitForEnd) return;
  // CmdNextTrack is thrown out with the old script, so the current track stays and the next Play
  // starts it again.
  PushCommand(CmdIdle, true);
  PushCommand(CmdStop, false);
  ProcessCommands();
}

MusicTrack* CMusicPlayer::PlayingTrack() {
  if (m_nPlayingTrack < 0 || m_nPlayingTrack >= static_cast<int32_t>(m_tracks.size())) return nullptr;
  return m_tracks[static_cast<std::size_t>(m_nPlayingTrack)];
}

// Takes one command; the queue must not be empty. Instant commands set the state back to idle
// themselves, while fades and waits leave their code in it for ProcessCommands to finish.
void CMusicPlayer::TakeHead() {
  const QueuedCommand head = m_queue.front();
  m_queue.erase(m_queue.begin());
  m_bUrgentPending = !m_queue.empty() && m_queue.front().urgent;
  m_nState = head.code;
  MusicTrack* pPlaying = PlayingTrack();
  switch (head.code) {
    case CmdStop:
      if (pPlaying) pPlaying->Stop();
      m_nPlayingTrack = -1;
      m_nState = CmdIdle;
      break;
    case CmdPlay:
    case CmdPlayLooped:
      // The index changes here, so the track is looked up again rather than taken from pPlaying,
      // which was read before.
      m_nPlayingTrack = m_nCurrentTrack;
      if (MusicTrack* pTrack = PlayingTrack()) pTrack->Play(head.code == CmdPlayLooped);
      m_nState = CmdIdle;
      break;
    case CmdApplyStartVolume:
      if (pPlaying) pPlaying->SetVolume(static_cast<int32_t>(m_nStartVolume));
      m_nState = CmdIdle;
      break;
    case CmdApplyTargetVolume:
      if (pPlaying) pPlaying->SetVolume(static_cast<int32_t>(m_nVolume));
      m_nState = CmdIdle;
      break;
    case CmdFadeOut:
      m_fadeOutTimer.SetTime(0.0f);
      break;
    case CmdFadeIn:
      m_fadeInTimer.SetTime(0.0f);
      break;
    case CmdNextTrack:
      // Wraps to the first track: with three tracks, index 2 becomes 3 and then 0.
      if (++m_nCurrentTrack >= static_cast<int32_t>(m_tracks.size())) m_nCurrentTrack = 0;
      m_nState = CmdIdle;
      // Play runs ProcessCommands inside this call. The state is set to idle before it, since
      // setting it afterwards would wipe out the wait or fade that the new script has reached.
      if (m_queue.empty()) Play(m_bLoop, m_bFade);
      break;
    case CmdWaitWhilePlaying:
    case CmdWaitForEnd:
      break;
    default:
      m_nState = CmdIdle;
      break;
  }
}

void CMusicPlayer::ProcessCommands() {
  if (m_nCurrentTrack == -1) return;
  for (;;) {
    if (m_bUrgentPending) {
      TakeHead();  // a fade or wait in progress is abandoned
    } else if (m_nState != CmdIdle) {
      if (m_nState == CmdWaitWhilePlaying) {
        MusicTrack* pPlaying = PlayingTrack();
        // The wait ends here, but the loop is left all the same; the commands behind it run on the
        // next call.
        if (!pPlaying || !pPlaying->IsPlaying()) m_nState = CmdIdle;
      }
      break;
    } else if (m_queue.empty()) {
      break;
    } else {
      TakeHead();
    }
  }

  MusicTrack* pPlaying = PlayingTrack();
  if (m_nState == CmdWaitForEnd) {
    // Ends early enough for the fade-out to fit: a track of 180 seconds with a 2 second fade is
    // left once its position passes 178.
    if (!pPlaying || !pPlaying->IsPlaying() || pPlaying->GetPosition() > pPlaying->GetDuration() - m_fFadeOutDuration)
      m_nState = CmdIdle;
  } else if (m_nState == CmdFadeIn && pPlaying) {
    const double e = m_fadeInTimer.GetTime();
    const float t = static_cast<float>(e / m_fFadeInDuration);
    // Moves linearly from start to target: from 0 to 80 over 1 second, 0.25 seconds in gives 20.
    // With a duration of 0 the test fails and the quotient is not used.
    if (m_fFadeInDuration > e)
      pPlaying->SetVolume(static_cast<int32_t>((1.0f - t) * static_cast<float>(m_nStartVolume) + static_cast<float>(m_nVolume) * t));
    else
      m_nState = CmdIdle;
  } else if (m_nState == CmdFadeOut && pPlaying) {
    const double e = m_fadeOutTimer.GetTime();
    // Here t falls from 1 to 0, so the weights are swapped: from 80 down to 0 over 2 seconds, 0.5
    // seconds in gives t = 0.75 and a volume of 60.
    const float t = static_cast<float>(1.0 - e / m_fFadeOutDuration);
    if (m_fFadeOutDuration > e)
      pPlaying->SetVolume(static_cast<int32_t>(static_cast<float>(m_nStartVolume) * (1.0f - t) + static_cast<float>(m_nVolume) * t));
    else
      m_nState = CmdIdle;
  }
}

void CMusicPlayer::ToggleMute() {
  // Tracks that are not playing are switched too, so one started later follows the same mute.
  for (MusicTrack* pTrack : m_tracks) pTrack->ToggleMute();
}

void CMusicPlayer::SetVolume(uint32_t nPercent) {
  // A fade in progress reads this value on each step and so heads for the new target.
  m_nVolume = nPercent;
  if (MusicTrack* pPlaying = PlayingTrack()) pPlaying->SetVolume(static_cast<int32_t>(nPercent));
}
