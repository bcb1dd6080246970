#pragma once
// The music player: a list of tracks played one after another or one looped, with a volume in
// percent and optional fades, driven by a queue of small commands that the main thread works
// off once per frame. Each track has one back end, chosen when it is added: the external audio
// library when it is usable, else a DirectShow graph (kind 2), a streamed Ogg Vorbis decoder
// (kind 1) or a whole sound object (other kinds). Everything here runs on the main thread.

#include "Sound/BassLibrary.h"

#include "Utils/Timer.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class COggStream;
class DirectShowObject;
class SoundObject;

// One track with exactly one back end; owned by the player.
struct MusicTrack {
  SoundObject* m_pSoundObject = nullptr;
  DirectShowObject* m_pDirectShowObject = nullptr;
  COggStream* m_pOggStream = nullptr;
  DWORD m_hLibraryStream = 0;
  CBassLibrary* m_pLibrary = nullptr;  // the player's, for a library track
  bool m_bLibraryMuted = false;
  int32_t m_nVolumeMin = 0;
  int32_t m_nVolumeMax = 100;
  int32_t m_nVolume = 100;  // the last volume set, after mapping into the range

  // Starts the track from its start (looping when asked).
  void Play(bool bLoop);
  // Stops the track and rewinds it.
  void Stop();
  // Maps the percent into the range, stores it and applies it to the back end.
  void SetVolume(int32_t nPercent);
  bool IsPlaying();
  // Mutes the track, remembering its volume, or restores it.
  void ToggleMute();
  // Stops the track and frees its back end.
  void Release();
  // Seconds played and the length, 0 when unknown.
  double GetPosition();
  double GetDuration();
};

class CMusicPlayer {
public:
  // The queue's commands; the state is the code of the command taken last.
  enum Command : int32_t {
    CmdStop = 0,
    CmdPlay = 1,
    CmdPlayLooped = 2,
    CmdApplyStartVolume = 4,
    CmdApplyTargetVolume = 5,
    CmdFadeOut = 6,
    CmdFadeIn = 7,
    CmdNextTrack = 8,
    CmdWaitWhilePlaying = 9,
    CmdWaitForEnd = 10,
    CmdIdle = 11,
  };

  // Loads the external audio library when there is one.
  CMusicPlayer();
  // Stops, releases every track and unloads the library.
  ~CMusicPlayer();
  CMusicPlayer(const CMusicPlayer&) = delete;
  CMusicPlayer& operator=(const CMusicPlayer&) = delete;

  // Appends a track (resource id when not 0, else the name: a resource name or a file path) of
  // the kind (1 Ogg Vorbis stream, 2 DirectShow, other: sound object) with its volume range;
  // false, with nothing appended, when no back end can open it.
  bool AddTrack(const char* szName, uint32_t nResourceId, uint32_t nKind, int32_t nVolumeMin, int32_t nVolumeMax);
  // Queues the commands that start the current track and runs the queue.
  void Play(bool bLoop, bool bFade);
  // Stops the music while the player waits for a track to end; otherwise nothing.
  void Stop();
  // Works the queue off and advances a fade or a wait; once per frame.
  void ProcessCommands();
  // Mutes or unmutes every track.
  void ToggleMute();
  // The target volume, applied to the playing track at once.
  void SetVolume(uint32_t nPercent);

  int32_t GetState() const { return m_nState; }

  uint32_t m_nVolume = 100;       // target volume in percent: the volume a track is brought to
  uint32_t m_nStartVolume = 0;    // the volume a track starts from and fades out to
  int32_t m_nCurrentTrack = -1;   // the track to play next; -1 until the first Play
  int32_t m_nPlayingTrack = -1;   // started and not stopped since; -1 for none
  std::vector<MusicTrack*> m_tracks;
  float m_fFadeInDuration = 1.0f;
  float m_fFadeOutDuration = 2.0f;

private:
  struct QueuedCommand {
    int32_t code;
    int32_t urgent;
  };

  void PushCommand(Command code, bool bUrgent);
  void TakeHead();
  MusicTrack* PlayingTrack();

  std::unique_ptr<CBassLibrary> m_pLibrary;
  std::vector<QueuedCommand> m_queue;
  bool m_bUrgentPending = false;
  int32_t m_nState = 0;
  bool m_bLoop = false;
  bool m_bFade = false;
  CAdjustableLocalTimer m_fadeInTimer;
  CAdjustableLocalTimer m_fadeOutTimer;
};
