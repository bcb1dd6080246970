// The DirectSound layer's calls: creation rules, volumes, locks, cursors, play states and the
// listener's parameters.

#include "SoundDevice.h"

#include <cfloat>
#include <cmath>
#include <string>

namespace {

// Derives the dependent fields so that a format is consistent in itself: stereo 16-bit at 44100 Hz
// gives a 4-byte frame and 176400 bytes per second.
WAVEFORMATEX Pcm(WORD channels, WORD bits, DWORD rate = 44100) {
  const WORD align = static_cast<WORD>(channels * bits / 8);
  return {WAVE_FORMAT_PCM, channels, rate, rate * align, align, bits, 0};
}

using DirectSound = SoundDeviceTest;

// Runs a table of descriptors through CreateSoundBuffer. A buffer has to come back exactly when
// the call succeeds, so a refusal that left a pointer behind would fail too.
TEST_F(DirectSound, CreationRules) {
  struct Case {
    const char* what;
    WAVEFORMATEX format;
    DWORD flags;
    DWORD bytes;
    HRESULT expected;
  };
  // Format tag 3 is IEEE float. The other fields agree with each other (one channel of 4 bytes,
  // 44100 * 4 = 176400), so bad arithmetic cannot be the cause of the refusal.
  const WAVEFORMATEX nonPcm{3, 1, 44100, 176400, 4, 32, 0};
  const Case cases[] = {
      {"mono 16-bit 3-D", Pcm(1, 16), DSBCAPS_CTRL3D | DSBCAPS_CTRLVOLUME, 4410, DS_OK},
      {"stereo 8-bit", Pcm(2, 8, 22050), DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLFREQUENCY, 4410, DS_OK},
      {"stereo 3-D", Pcm(2, 16), DSBCAPS_CTRL3D, 4410, DSERR_INVALIDPARAM},
      {"pan control", Pcm(1, 16), DSBCAPS_CTRLPAN, 4410, DSERR_INVALIDPARAM},
      {"24-bit", Pcm(1, 24), 0, 4410, DSERR_BADFORMAT},
      {"three channels", Pcm(3, 16), 0, 4410, DSERR_BADFORMAT},
      {"float samples", nonPcm, 0, 4410, DSERR_BADFORMAT},
      {"rate below 100 Hz", Pcm(1, 16, 50), 0, 4410, DSERR_BADFORMAT},
      {"size 0", Pcm(1, 16), 0, 0, DSERR_INVALIDPARAM},
      {"size below 4", Pcm(1, 16), 0, 2, DSERR_INVALIDPARAM},
  };
  for (const Case& c : cases) {
    // The descriptor wants a pointer to a mutable format, and the table is const, so each case
    // works on a copy.
    WAVEFORMATEX format = c.format;
    DSBUFFERDESC desc{sizeof desc, c.flags, c.bytes, 0, &format, DS3DALG_DEFAULT};
    LPDIRECTSOUNDBUFFER buffer = nullptr;
    EXPECT_EQ(m_ds->CreateSoundBuffer(&desc, &buffer, nullptr), c.expected) << c.what;
    EXPECT_EQ(buffer != nullptr, c.expected == DS_OK) << c.what;
    if (buffer) buffer->Release();
  }

  WAVEFORMATEX format = Pcm(1, 16);
  DSBUFFERDESC desc{sizeof desc, 0, 4410, 0, &format, DS3DALG_DEFAULT};
  LPDIRECTSOUNDBUFFER buffer = nullptr;
  // Aggregation is refused for any non-null outer pointer without looking behind it, so the
  // address of an int will do.
  int outer = 0;
  EXPECT_EQ(m_ds->CreateSoundBuffer(&desc, &buffer, reinterpret_cast<LPUNKNOWN>(&outer)), DSERR_NOAGGREGATION);
  EXPECT_EQ(buffer, nullptr);
}

// Checks a fresh buffer made with volume control alone: its content, its refusal of the 3-D
// interface, its caps and its idle status.
TEST_F(DirectSound, NewBuffersAreSilentAndOfferOnlyTheirInterfaces) {
  WAVEFORMATEX format = Pcm(1, 8);
  DSBUFFERDESC desc{sizeof desc, DSBCAPS_CTRLVOLUME, 100, 0, &format, DS3DALG_DEFAULT};
  LPDIRECTSOUNDBUFFER buffer = nullptr;
  ASSERT_EQ(m_ds->CreateSoundBuffer(&desc, &buffer, nullptr), DS_OK);
  m_owned.push_back(buffer);
  void* p1 = nullptr;
  DWORD n1 = 0;
  // With DSBLOCK_ENTIREBUFFER the byte count of 0 is ignored and all 100 bytes are given.
  ASSERT_EQ(buffer->Lock(0, 0, &p1, &n1, nullptr, nullptr, DSBLOCK_ENTIREBUFFER), DS_OK);
  ASSERT_EQ(n1, 100u);
  // 8-bit PCM is unsigned, so silence is the midpoint 0x80 and not 0.
  for (DWORD i = 0; i < n1; ++i) EXPECT_EQ(static_cast<BYTE*>(p1)[i], 0x80) << i;

  // Starts as a non-null value, so the check below proves that a failed query clears the pointer.
  void* other = reinterpret_cast<void*>(1);
  EXPECT_EQ(buffer->QueryInterface(IID_IDirectSound3DBuffer, &other), E_NOINTERFACE);
  EXPECT_EQ(other, nullptr);
  DSBCAPS caps{};
  caps.dwSize = sizeof caps;
  ASSERT_EQ(buffer->GetCaps(&caps), DS_OK);
  EXPECT_EQ(caps.dwBufferBytes, 100u);
  EXPECT_TRUE(caps.dwFlags & DSBCAPS_CTRLVOLUME);
  // 99 is no status the buffer should report, so a 0 afterwards must have been written by
  // GetStatus.
  DWORD status = 99;
  ASSERT_EQ(buffer->GetStatus(&status), DS_OK);
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(buffer->Restore(), DS_OK);
}

// Two requests must give one object, whose interfaces depend on the flags of the request that
// created it. The second half covers the format's dependence on the cooperative level.
TEST_F(DirectSound, PrimaryBufferIsOnePerDeviceAndCarriesTheListener) {
  DSBUFFERDESC desc{sizeof desc, DSBCAPS_PRIMARYBUFFER | DSBCAPS_CTRLVOLUME, 0, 0, nullptr, DS3DALG_DEFAULT};
  LPDIRECTSOUNDBUFFER a = nullptr, b = nullptr;
  ASSERT_EQ(m_ds->CreateSoundBuffer(&desc, &a, nullptr), DS_OK);
  ASSERT_EQ(m_ds->CreateSoundBuffer(&desc, &b, nullptr), DS_OK);
  EXPECT_EQ(a, b);
  void* listener = nullptr;
  EXPECT_EQ(a->QueryInterface(IID_IDirectSound3DListener, &listener), E_NOINTERFACE) << "made without DSBCAPS_CTRL3D";
  // Each create call gave a reference, so both must go. Were this primary buffer still alive, a
  // later request would get it back, still without DSBCAPS_CTRL3D.
  b->Release();
  a->Release();

  LPDIRECTSOUND3DLISTENER l = Listener();
  ASSERT_NE(l, nullptr);
  WAVEFORMATEX format = Pcm(2, 16);
  // Relies on the primary buffer being the first entry in m_owned. The downcast from IUnknown is
  // unchecked, so another object in that place would be used as the wrong type.
  LPDIRECTSOUNDBUFFER primary = static_cast<LPDIRECTSOUNDBUFFER>(static_cast<IUnknown*>(m_owned[0]));
  EXPECT_EQ(primary->SetFormat(&format), DS_OK);
  // Dropping to the normal level is the only change between the two SetFormat calls, so it alone
  // explains the second result.
  ASSERT_EQ(m_ds->SetCooperativeLevel(nullptr, DSSCL_NORMAL), DS_OK);
  EXPECT_EQ(primary->SetFormat(&format), DSERR_PRIOLEVELNEEDED);
  // Volume, unlike the format, can still be set at the normal level.
  EXPECT_EQ(primary->SetVolume(-600), DS_OK);
  LONG volume = 0;
  ASSERT_EQ(primary->GetVolume(&volume), DS_OK);
  EXPECT_EQ(volume, -600);
}

TEST_F(DirectSound, VolumeIsKeptAndChecked) {
  LPDIRECTSOUNDBUFFER buffer = MakeBuffer(std::vector<int16_t>(4410), 1, DSBCAPS_CTRLVOLUME);
  ASSERT_NE(buffer, nullptr);
  // 1 is outside the valid range, so reading 0 shows that GetVolume wrote the value.
  LONG volume = 1;
  ASSERT_EQ(buffer->GetVolume(&volume), DS_OK);
  EXPECT_EQ(volume, 0);
  // The values include both ends of the range. The last one, -2614, is what must survive the
  // refused calls below.
  for (LONG v : {-1505L, -10000L, 0L, -2614L}) {
    EXPECT_EQ(buffer->SetVolume(v), DS_OK);
    ASSERT_EQ(buffer->GetVolume(&volume), DS_OK);
    EXPECT_EQ(volume, v);
  }
  // One step below the minimum of -10000, then one step above the maximum of 0.
  EXPECT_EQ(buffer->SetVolume(-10001), DSERR_INVALIDPARAM);
  EXPECT_EQ(buffer->SetVolume(1), DSERR_INVALIDPARAM);
  ASSERT_EQ(buffer->GetVolume(&volume), DS_OK);
  EXPECT_EQ(volume, -2614) << "a refused volume changes nothing";

  // Without DSBCAPS_CTRLVOLUME even the default volume of 0 can be neither set nor read.
  LPDIRECTSOUNDBUFFER plain = MakeBuffer(std::vector<int16_t>(4410), 1, 0);
  EXPECT_EQ(plain->SetVolume(0), DSERR_CONTROLUNAVAIL);
  EXPECT_EQ(plain->GetVolume(&volume), DSERR_CONTROLUNAVAIL);
}

// The rate starts as the format's, follows SetFrequency and can be put back.
TEST_F(DirectSound, FrequencyControl) {
  LPDIRECTSOUNDBUFFER buffer = MakeBuffer(std::vector<int16_t>(4410), 1, DSBCAPS_CTRLFREQUENCY, 22050);
  DWORD frequency = 0;
  ASSERT_EQ(buffer->GetFrequency(&frequency), DS_OK);
  EXPECT_EQ(frequency, 22050u);
  EXPECT_EQ(buffer->SetFrequency(44100), DS_OK);
  ASSERT_EQ(buffer->GetFrequency(&frequency), DS_OK);
  EXPECT_EQ(frequency, 44100u);
  // DSBFREQUENCY_ORIGINAL returns to the format's own 22050 Hz, not to the rate set just before.
  EXPECT_EQ(buffer->SetFrequency(DSBFREQUENCY_ORIGINAL), DS_OK);
  ASSERT_EQ(buffer->GetFrequency(&frequency), DS_OK);
  EXPECT_EQ(frequency, 22050u);
  // The valid range is 100 to 200000, so these two values lie just outside its ends.
  EXPECT_EQ(buffer->SetFrequency(99), DSERR_INVALIDPARAM);
  EXPECT_EQ(buffer->SetFrequency(200001), DSERR_INVALIDPARAM);

  // Setting needs DSBCAPS_CTRLFREQUENCY but reading does not: the buffer still reports its
  // format's rate.
  LPDIRECTSOUNDBUFFER fixed = MakeBuffer(std::vector<int16_t>(4410), 1, 0);
  EXPECT_EQ(fixed->SetFrequency(22050), DSERR_CONTROLUNAVAIL);
  ASSERT_EQ(fixed->GetFrequency(&frequency), DS_OK);
  EXPECT_EQ(frequency, 44100u);
}

TEST_F(DirectSound, LockGivesTwoPartsAcrossTheEnd) {
  LPDIRECTSOUNDBUFFER buffer = MakeBuffer(std::vector<int16_t>(500), 1, 0);  // 1000 bytes
  struct Case {
    DWORD offset, bytes, flags;
    HRESULT expected;
    DWORD first, second;
  };
  // A range that runs past byte 1000 goes on from the start: 800 + 400 gives 200 bytes up to the
  // end and 200 from byte 0. An offset equal to the size is refused, and so are a length of 0 and
  // a length above the size.
  const Case cases[] = {
      {0, 1000, 0, DS_OK, 1000, 0},
      {200, 300, 0, DS_OK, 300, 0},
      {800, 400, 0, DS_OK, 200, 200},
      {999, 1000, 0, DS_OK, 1, 999},
      {123, 0, DSBLOCK_ENTIREBUFFER, DS_OK, 877, 123},  // the whole size, from the offset
      {1000, 10, 0, DSERR_INVALIDPARAM, 0, 0},
      {0, 1001, 0, DSERR_INVALIDPARAM, 0, 0},
      {0, 0, 0, DSERR_INVALIDPARAM, 0, 0},
  };
  void* base = nullptr;
  DWORD all = 0;
  // Locking everything from offset 0 yields the start address that the pointers of the cases are
  // measured against.
  ASSERT_EQ(buffer->Lock(0, 1000, &base, &all, nullptr, nullptr, 0), DS_OK);
  for (const Case& c : cases) {
    void *p1 = nullptr, *p2 = nullptr;
    DWORD n1 = 0, n2 = 0;
    EXPECT_EQ(buffer->Lock(c.offset, c.bytes, &p1, &n1, &p2, &n2, c.flags), c.expected) << c.offset << "+" << c.bytes;
    // A refused lock gives no parts to compare or unlock.
    if (c.expected != DS_OK) continue;
    EXPECT_EQ(n1, c.first) << c.offset << "+" << c.bytes;
    EXPECT_EQ(n2, c.second) << c.offset << "+" << c.bytes;
    EXPECT_EQ(p1, static_cast<BYTE*>(base) + c.offset);
    // A second part always begins at the buffer's start; without one the pointer must be null.
    EXPECT_EQ(p2, c.second ? base : nullptr);
    buffer->Unlock(p1, n1, p2, n2);
  }
  // Without a second pointer only the part up to the end is given.
  void* p1 = nullptr;
  DWORD n1 = 0;
  ASSERT_EQ(buffer->Lock(800, 400, &p1, &n1, nullptr, nullptr, 0), DS_OK);
  EXPECT_EQ(n1, 200u);
}

// Plays a quarter of a second without looping and looks at the cursors just after the start and
// again after the end.
TEST_F(DirectSound, OneShotPlaysToItsEndAndStopsNotPlaying) {
  LPDIRECTSOUNDBUFFER buffer = MakeBuffer(fbtest::Sine(440, 0.25), 1, DSBCAPS_CTRLVOLUME);
  ASSERT_EQ(buffer->Play(0, 0, 0), DS_OK);
  DWORD status = 0;
  ASSERT_EQ(buffer->GetStatus(&status), DS_OK);
  EXPECT_EQ(status, DSBSTATUS_PLAYING);
  DWORD play = 0, write = 0;
  ASSERT_EQ(buffer->GetCurrentPosition(&play, &write), DS_OK);
  // A plain comparison works because playback has just begun, so the write cursor has not yet
  // wrapped.
  EXPECT_GT(write, play) << "the write cursor runs ahead of the play cursor";
  // At 88200 bytes per second this allows a lead of 17640 bytes, or 200 ms.
  EXPECT_LE(write - play, 44100u * 2 / 5) << "by a few tens of milliseconds";
  PlayToEnd(buffer);
  ASSERT_EQ(buffer->GetCurrentPosition(&play, &write), DS_OK);
  // A finished one-shot goes back to 0, so the next Play starts from the beginning.
  EXPECT_EQ(play, 0u);
  EXPECT_EQ(write, 0u);
}

// Contrasts with the one-shot: a looping buffer keeps playing past its end, and Stop leaves the
// cursor where it was instead of rewinding.
TEST_F(DirectSound, LoopingPlayWrapsAndStopKeepsTheCursor) {
  LPDIRECTSOUNDBUFFER buffer = MakeBuffer(fbtest::Sine(440, 0.1), 1, 0);  // 8820 bytes
  ASSERT_EQ(buffer->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  DWORD status = 0;
  ASSERT_EQ(buffer->GetStatus(&status), DS_OK);
  EXPECT_EQ(status, DSBSTATUS_PLAYING | DSBSTATUS_LOOPING);
  // Three laps: the cursor falls back past the start three times.
  int laps = 0;
  DWORD last = PlayCursor(buffer);
  ASSERT_TRUE(fbtest::WaitUntil([&] {
    const DWORD now = PlayCursor(buffer);
    // A reading below the last one means that the cursor wrapped. Slow polling can miss a lap,
    // which only lengthens the wait; it cannot count one too many.
    if (now < last) ++laps;
    last = now;
    return laps >= 3;
  }));
  ASSERT_EQ(buffer->GetStatus(&status), DS_OK);
  EXPECT_EQ(status, DSBSTATUS_PLAYING | DSBSTATUS_LOOPING);

  ASSERT_EQ(buffer->Stop(), DS_OK);
  const DWORD stopped = PlayCursor(buffer);
  ASSERT_EQ(buffer->GetStatus(&status), DS_OK);
  EXPECT_EQ(status, 0u);
  // A second reading must match the first, which shows that the cursor has really come to rest.
  EXPECT_EQ(PlayCursor(buffer), stopped);
  DWORD write = 0;
  // Either output pointer may be null when the caller wants only the other cursor.
  buffer->GetCurrentPosition(nullptr, &write);
  EXPECT_EQ(write, stopped) << "a stopped buffer's cursors meet";
  // One mono 16-bit sample takes 2 bytes, so an odd offset would fall inside a sample.
  EXPECT_EQ(stopped % 2, 0u) << "on a sample";
}

TEST_F(DirectSound, SetCurrentPositionWhilePlaying) {
  LPDIRECTSOUNDBUFFER buffer = MakeBuffer(fbtest::Sine(440, 1.0), 1, 0);  // 88200 bytes
  ASSERT_EQ(buffer->Play(0, 0, 0), DS_OK);
  // 70001 lies in the middle of a 2-byte sample, so the position is expected to round down to
  // 70000.
  ASSERT_EQ(buffer->SetCurrentPosition(70001), DS_OK);
  const DWORD at = PlayCursor(buffer);
  EXPECT_GE(at, 70000u);
  // 8820 bytes are 0.1 s of playback, the slack allowed between the two calls.
  EXPECT_LT(at, 70000u + 8820u) << "played on from the new position";
  DWORD write = 0;
  buffer->GetCurrentPosition(nullptr, &write);
  EXPECT_GT(write, 70000u);
  // The size itself is one past the last valid offset.
  EXPECT_EQ(buffer->SetCurrentPosition(88200), DSERR_INVALIDPARAM);
  PlayToEnd(buffer);  // the rest is less than a fifth of a second

  // The buffer has stopped at its end by now, so nothing moves the cursor away from 1000.
  ASSERT_EQ(buffer->SetCurrentPosition(1000), DS_OK);
  EXPECT_EQ(PlayCursor(buffer), 1000u) << "a stopped buffer keeps a new position";
}

TEST_F(DirectSound, EveryStartReachesTheFeeder) {
  // Each play outlasts what Play itself queues, so only the feeder brings it to its end; a
  // start it missed while going idle would leave the buffer playing for ever.
  LPDIRECTSOUNDBUFFER a = MakeBuffer(fbtest::Sine(440, 0.15), 1, 0);
  LPDIRECTSOUNDBUFFER b = MakeBuffer(fbtest::Sine(660, 0.15), 1, 0);
  for (int i = 0; i < 30; ++i) {
    ASSERT_EQ(a->Play(0, 0, 0), DS_OK);
    // Ten of the thirty turns (1, 4, 7 and so on) stop the buffer by hand. Stop keeps the cursor,
    // so it is rewound to let the next Play run its full length.
    if (i % 3 == 1) {
      ASSERT_EQ(a->Stop(), DS_OK);
      ASSERT_EQ(a->SetCurrentPosition(0), DS_OK);
      PlayToEnd(b);
      continue;
    }
    PlayToEnd(a);
  }
  // Starts at a non-zero value, so the 0 expected below has to come from GetStatus.
  DWORD status = 1;
  a->GetStatus(&status);
  EXPECT_EQ(status, 0u);
}

TEST_F(DirectSound, PlayOnAPlayingBufferChangesOnlyTheLooping) {
  LPDIRECTSOUNDBUFFER buffer = MakeBuffer(fbtest::Sine(440, 1.0), 1, 0);
  ASSERT_EQ(buffer->Play(0, 0, 0), DS_OK);
  // Waits until 0.1 s has played; from there a restart would show as a cursor back near 0.
  ASSERT_TRUE(fbtest::WaitUntil([&] { return PlayCursor(buffer) > 8820; }));
  const DWORD before = PlayCursor(buffer);
  ASSERT_EQ(buffer->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  // The sound lasts a full second, so the cursor is far from wrapping between the two readings.
  EXPECT_GE(PlayCursor(buffer), before) << "not restarted";
  DWORD status = 0;
  buffer->GetStatus(&status);
  EXPECT_EQ(status, DSBSTATUS_PLAYING | DSBSTATUS_LOOPING);
  // The buffer loops now and would not end by itself.
  ASSERT_EQ(buffer->Stop(), DS_OK);
}

// Covers the defaults, a valid block, a deferred change and then blocks that must be refused
// whole.
TEST_F(DirectSound, ThreeDParametersAreCheckedAndKept) {
  LPDIRECTSOUNDBUFFER buffer = MakeBuffer(std::vector<int16_t>(4410), 1, DSBCAPS_CTRL3D);
  LPDIRECTSOUND3DBUFFER b3 = ThreeD(buffer);
  ASSERT_NE(b3, nullptr);
  DS3DBUFFER p{};
  p.dwSize = sizeof p;
  ASSERT_EQ(b3->GetAllParameters(&p), DS_OK);
  EXPECT_EQ(p.flMinDistance, DS3D_DEFAULTMINDISTANCE);
  EXPECT_EQ(p.flMaxDistance, DS3D_DEFAULTMAXDISTANCE);
  EXPECT_EQ(p.dwMode, DS3DMODE_NORMAL);
  EXPECT_EQ(p.dwInsideConeAngle, 360u);

  p.vPosition = {1, 2, 3};
  // The largest finite float is allowed, and a minimum equal to the maximum is too.
  p.flMinDistance = FLT_MAX;
  p.flMaxDistance = FLT_MAX;
  ASSERT_EQ(b3->SetAllParameters(&p, DS3D_IMMEDIATE), DS_OK);
  D3DVECTOR at{};
  ASSERT_EQ(b3->GetPosition(&at), DS_OK);
  EXPECT_EQ(at.y, 2.0f);
  ASSERT_EQ(b3->SetPosition(4, 5, 6, DS3D_DEFERRED), DS_OK);
  ASSERT_EQ(b3->GetPosition(&at), DS_OK);
  EXPECT_EQ(at.z, 6.0f) << "a deferred value reads back before the commit";

  struct Bad {
    const char* what;
    // A plain function pointer is enough, since the lambdas in the table capture nothing.
    void (*spoil)(DS3DBUFFER&);
  };
  const Bad bad[] = {
      {"negative minimum", [](DS3DBUFFER& q) { q.flMinDistance = -1; }},
      {"NaN maximum", [](DS3DBUFFER& q) { q.flMaxDistance = std::nanf(""); }},
      {"infinite position", [](DS3DBUFFER& q) { q.vPosition.x = INFINITY; }},
      {"cone above 360", [](DS3DBUFFER& q) { q.dwOutsideConeAngle = 361; }},
      {"inside cone wider", [](DS3DBUFFER& q) { q.dwInsideConeAngle = 200, q.dwOutsideConeAngle = 100; }},
      {"mode 3", [](DS3DBUFFER& q) { q.dwMode = 3; }},
      {"cone volume above 0", [](DS3DBUFFER& q) { q.lConeOutsideVolume = 1; }},
  };
  for (const Bad& b : bad) {
    // Each case starts from the valid block, so the spoiled field is the sole reason for a
    // refusal.
    DS3DBUFFER q = p;
    b.spoil(q);
    EXPECT_EQ(b3->SetAllParameters(&q, DS3D_IMMEDIATE), DSERR_INVALIDPARAM) << b.what;
  }
  DS3DBUFFER wrongSize = p;
  // The values in this block are valid and only the stated size is off.
  wrongSize.dwSize = 60;
  EXPECT_EQ(b3->SetAllParameters(&wrongSize, DS3D_IMMEDIATE), DSERR_INVALIDPARAM);
  float min = 0;
  ASSERT_EQ(b3->GetMinDistance(&min), DS_OK);
  // Had any refused block been stored in part, the minimum could now be -1, for example.
  EXPECT_EQ(min, FLT_MAX) << "refused blocks change nothing";
}

TEST_F(DirectSound, ListenerParametersAreCheckedAndKept) {
  LPDIRECTSOUND3DLISTENER l = Listener();
  ASSERT_NE(l, nullptr);
  DS3DLISTENER p{};
  p.dwSize = sizeof p;
  ASSERT_EQ(l->GetAllParameters(&p), DS_OK);
  // These are the values Device::Open gives the listener: factors of 1, front along +z and top
  // along +y.
  EXPECT_EQ(p.flRolloffFactor, 1.0f);
  EXPECT_EQ(p.flDistanceFactor, 1.0f);
  EXPECT_EQ(p.vOrientFront.z, 1.0f);
  EXPECT_EQ(p.vOrientTop.y, 1.0f);

  EXPECT_EQ(l->SetRolloffFactor(2, DS3D_IMMEDIATE), DS_OK);
  // The roll-off factor may run from 0 to 10; this call and the next step outside either end.
  EXPECT_EQ(l->SetRolloffFactor(10.5f, DS3D_IMMEDIATE), DSERR_INVALIDPARAM);
  EXPECT_EQ(l->SetRolloffFactor(-1, DS3D_IMMEDIATE), DSERR_INVALIDPARAM);
  // This value must outlast the two refused calls that follow, and it is read back further down.
  EXPECT_EQ(l->SetDistanceFactor(0.2f, DS3D_IMMEDIATE), DS_OK);
  EXPECT_EQ(l->SetDistanceFactor(INFINITY, DS3D_IMMEDIATE), DSERR_INVALIDPARAM) << "1/0 of coincident points";
  EXPECT_EQ(l->SetDistanceFactor(0, DS3D_IMMEDIATE), DSERR_INVALIDPARAM);
  // Front (0, 0, 1) and top (0, 0, 2) point the same way, so they leave the listener's roll about
  // that axis undefined.
  EXPECT_EQ(l->SetOrientation(0, 0, 1, 0, 0, 2, DS3D_IMMEDIATE), DSERR_INVALIDPARAM) << "parallel";
  EXPECT_EQ(l->SetOrientation(0, 0, 0, 0, 1, 0, DS3D_IMMEDIATE), DSERR_INVALIDPARAM) << "zero front";
  EXPECT_EQ(l->SetDopplerFactor(11, DS3D_IMMEDIATE), DSERR_INVALIDPARAM);
  ASSERT_EQ(l->SetPosition(1, 2, 3, DS3D_DEFERRED), DS_OK);

  // Read before the commit: the deferred position already shows, and the refused values have left
  // no trace.
  ASSERT_EQ(l->GetAllParameters(&p), DS_OK);
  EXPECT_EQ(p.flRolloffFactor, 2.0f);
  EXPECT_FLOAT_EQ(p.flDistanceFactor, 0.2f);
  EXPECT_EQ(p.vPosition.z, 3.0f);
  EXPECT_EQ(p.vOrientFront.z, 1.0f);
  EXPECT_EQ(l->CommitDeferredSettings(), DS_OK);
}

TEST_F(DirectSound, DeviceCapsAndSpeakers) {
  DSCAPS caps{};
  // The structure is zeroed, so its dwSize is 0 and the call must refuse it.
  EXPECT_EQ(m_ds->GetCaps(&caps), DSERR_INVALIDPARAM) << "dwSize not set";
  caps.dwSize = sizeof caps;
  ASSERT_EQ(m_ds->GetCaps(&caps), DS_OK);
  // The structure is 24 fields of 4 bytes, and callers rely on that layout.
  EXPECT_EQ(sizeof caps, 96u);
  EXPECT_TRUE(caps.dwFlags & DSCAPS_PRIMARY16BIT);
  EXPECT_TRUE(caps.dwFlags & DSCAPS_PRIMARYSTEREO);
  EXPECT_TRUE(caps.dwFlags & DSCAPS_SECONDARY16BIT);
  EXPECT_FALSE(caps.dwFlags & DSCAPS_EMULDRIVER);
  EXPECT_EQ(caps.dwMinSecondarySampleRate, 100u);
  EXPECT_EQ(caps.dwMaxSecondarySampleRate, 200000u);
  EXPECT_GT(caps.dwMaxHwMixingStaticBuffers, 16u);
  // No secondary buffer exists yet, so every source counts as free.
  EXPECT_EQ(caps.dwFreeHwMixingStaticBuffers, caps.dwMaxHwMixingStaticBuffers);

  // The returned pointer is not needed; the buffer only has to exist to take one source from the
  // free count.
  MakeBuffer(std::vector<int16_t>(100), 1, DSBCAPS_CTRL3D);
  ASSERT_EQ(m_ds->GetCaps(&caps), DS_OK);
  EXPECT_EQ(caps.dwFreeHw3DStaticBuffers, caps.dwMaxHw3DStaticBuffers - 1);

  DWORD speakers = 0;
  ASSERT_EQ(m_ds->GetSpeakerConfig(&speakers), DS_OK);
  // The configuration packs the speaker layout and the geometry into one DWORD, so each is
  // extracted by its own macro.
  EXPECT_EQ(DSSPEAKER_CONFIG(speakers), DSSPEAKER_STEREO);
  EXPECT_EQ(DSSPEAKER_GEOMETRY(speakers), DSSPEAKER_GEOMETRY_WIDE);
  ASSERT_EQ(m_ds->SetSpeakerConfig(DSSPEAKER_COMBINED(DSSPEAKER_STEREO, DSSPEAKER_GEOMETRY_NARROW)), DS_OK);
  ASSERT_EQ(m_ds->GetSpeakerConfig(&speakers), DS_OK);
  // The narrow geometry is an arc of 10 degrees.
  EXPECT_EQ(DSSPEAKER_GEOMETRY(speakers), 10);
}

TEST_F(DirectSound, EnumerationNamesDevicesThatOpen) {
  // The callback is a plain function pointer and cannot capture, so it reaches this collector
  // through the context argument.
  struct Seen {
    std::vector<std::string> names, modules;
    std::vector<GUID> guids;
    std::vector<bool> nullGuid;
  } seen;
  ASSERT_EQ(DirectSoundEnumerateA(
                [](LPGUID guid, LPCSTR description, LPCSTR module, LPVOID context) -> BOOL {
                  auto* s = static_cast<Seen*>(context);
                  s->names.emplace_back(description);
                  s->modules.emplace_back(module);
                  // Recorded apart from the GUID, because the next line stores GUID_NULL in place
                  // of a null pointer.
                  s->nullGuid.push_back(guid == nullptr);
                  // Copied at once, since the pointer refers to a local variable of the
                  // enumeration loop.
                  s->guids.push_back(guid ? *guid : GUID_NULL);
                  return TRUE;
                },
                &seen),
            DS_OK);
  // Expects the default entry and at least one listed device, so the test needs a machine where
  // OpenAL lists one.
  ASSERT_GE(seen.names.size(), 2u);
  EXPECT_EQ(seen.names[0], "Primary Sound Driver");
  EXPECT_TRUE(seen.nullGuid[0]);
  EXPECT_EQ(seen.modules[0], "");
  EXPECT_FALSE(seen.nullGuid[1]);
  EXPECT_EQ(seen.modules[1], "OpenAL Soft");

  LPDIRECTSOUND8 second = nullptr;
  // Takes a GUID from the enumeration back through creation, which must find the same list entry
  // and open it.
  ASSERT_EQ(DirectSoundCreate8(&seen.guids[1], &second, nullptr), DS_OK) << seen.names[1];
  second->Release();
  const GUID unknown = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  EXPECT_EQ(DirectSoundCreate8(&unknown, &second, nullptr), DSERR_INVALIDPARAM);
  // After the Release above the old pointer is stale; DirectSoundCreate8 clears the output before
  // it looks at the GUID, so null is expected here.
  EXPECT_EQ(second, nullptr);
}

}  // namespace
