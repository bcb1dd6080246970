// The scene's four looping sounds and the music tracks.

#include "Fellbrook.h"

void CFellbrook::InitSounds() { CScreensaverApp::InitSounds(); }

void CFellbrook::ApplySoundTuning() {}

void CFellbrook::StartSceneSounds() {}
