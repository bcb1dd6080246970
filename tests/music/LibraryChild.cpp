// A program that plays its arguments as one playlist through the music player, mutes and
// unmutes it, and prints what it saw and then its log: the library tests copy it beside a
// stand-in library, or away from one.

#include "Sound/MusicPlayer.h"
#include "Utils/Log.h"

#include "Platform/DShow.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  platform::SetDirectShowAudioSink("fakesink");
  {
    CMusicPlayer player;
    int added = 0;
    for (int i = 1; i < argc; ++i) {
      const std::string name = argv[i];
      const bool ogg = name.size() >= 3 && name.compare(name.size() - 3, 3, "ogg") == 0;  // the playlist's rule
      added += player.AddTrack(argv[i], 0, ogg ? 1 : 2, 0, 100);
    }
    std::printf("added %d\n", added);
    player.SetVolume(70);
    player.Play(false, false);
    player.ToggleMute();
    player.ToggleMute();
    if (!player.m_tracks.empty())
      std::printf("position %.2f duration %.2f\n", player.m_tracks[0]->GetPosition(), player.m_tracks[0]->GetDuration());
  }
  std::fputs(GetMainLog().GetText().c_str(), stdout);
  return 0;
}
