// The butterfly flock on the shipped butterfly scene's first template, three butterflies, on a
// recording device: the clones, launches and their intervals, the fade, the order idle
// butterflies fly again, the noise, the wings' own vertex data and every flight's sound on
// OpenAL's null output.

#include "../sound/Fixtures.h"
#include "Graphics/Material.h"
#include "Platform/CRT.h"
#include "Scene/ButterflyFlock.h"
#include "Scene/GeomObject.h"
#include "Scene/Scene.h"
#include "SceneFixture.h"
#include "Sound/DirectSound.h"
#include "Sound/SoundObject.h"
#include "Utils/Timer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <set>

using namespace scenetest;

namespace {

// The mesh clocks follow the global clock's fixed step, so the wings move only when told.
const bool g_testingClock = (SetTimerTestingMode(true), true);

// Loads the butterfly scene and prepares a flock with known ranges. A test calls CreateButterflies
// first and then drives the flock through Update with times it chooses itself, so flights do not
// depend on real time. The flock points at objects that belong to the scene, so the scene has to
// live through every Update.
struct Flock : SceneFixture {
  void SetUp() override {
    SceneFixture::SetUp();
    assets.SetPath(fbtest::BuildPath("generated/assets").string());
    // Has to come before LoadSceneFile, which finds the scene through the main storage. The
    // storage is registered by address, so TearDown takes it out again before this fixture and its
    // assets member go.
    Storage::GetMainStorage().AddStorage(&assets, false);
    scene = std::make_unique<Scene>(device);
    scene->LoadSceneFile("Butterflies.SSS", nullptr);
    dummy = scene->FindGeomObject("Dummy_butterfly01");
    ASSERT_NE(dummy, nullptr);
    ASSERT_EQ(dummy->m_children.size(), 1u);
    Log(true);
    flock.m_radius = 20;
    flock.m_heightRange = 4;
    flock.m_centre = D3DXVECTOR3(5, -3, 10);
    flock.m_minLaunchInterval = 2;
    flock.m_maxLaunchInterval = 4;
    flock.m_minFlightSpeed = 3;
    flock.m_maxFlightSpeed = 6;
    flock.m_minWingSpeed = 5;
    flock.m_maxWingSpeed = 10;
    flock.m_fadeTime = 1;
    flock.m_noiseSpeeds = D3DXVECTOR3(0.3f, 0.4f, 0.5f);
    // Only z has an amplitude, so a test can tell noise from flight: x stays exactly on the path
    // while z leaves it.
    flock.m_noiseAmplitudes = D3DXVECTOR3(0, 0, 0.5f);
    D3DXMatrixScaling(&flock.m_modelMatrix, 0.0025f, 0.0025f, 0.0025f);
    // A fixed seed makes the random draws repeat from run to run, so the checks that two
    // butterflies differ do not pass or fail by luck.
    srand(11);
  }
  void TearDown() override {
    scene.reset();
    Storage::GetMainStorage().RemoveStorage(&assets);
    SceneFixture::TearDown();
  }
  // The object each flight flies, by start time (a path's address may come again).
  std::map<float, Object*> Flying() const {
    // Index i of m_flights and of m_objects belong together: the flying butterflies fill the front
    // of m_objects. At most one flight starts per update, so start times are distinct keys as long
    // as the test's time moves on.
    std::map<float, Object*> flying;
    for (std::size_t i = 0; i < flock.m_flights.size(); ++i) flying[flock.m_flights[i].m_startTime] = flock.m_objects[i];
    return flying;
  }
  static std::uint8_t Alpha(const Object& butterfly) {
    const auto* wings = static_cast<const GeomObject*>(butterfly.m_children[0]);
    // The first mesh sets the value the others are compared with. Both maps of every mesh must
    // carry the same tag, or parts of one butterfly would fade differently.
    const std::uint8_t a = wings->m_meshes[0]->m_pMaterial->m_effect.m_diffuseMap.GetTag();
    for (const auto& mesh : wings->m_meshes) {
      EXPECT_EQ(mesh->m_pMaterial->m_effect.m_diffuseMap.GetTag(), a);
      EXPECT_EQ(mesh->m_pMaterial->m_effect.m_diffuseAlphaMap.GetTag(), a);
    }
    return a;
  }

  Storage::CDiskStorage assets;
  std::unique_ptr<Scene> scene;
  GeomObject* dummy = nullptr;
  ButterflyFlock flock;
};

}  // namespace

TEST_F(Flock, ClonesAreNamedNumberedAndDrawWithTheirOwnMaterials) {
  GeomObject* model = static_cast<GeomObject*>(dummy->m_children[0]);
  flock.CreateButterflies(scene.get(), dummy, 3);
  ASSERT_EQ(flock.m_objects.size(), 3u);
  ASSERT_EQ(flock.m_wingObjects.size(), 3u);
  EXPECT_EQ(flock.m_nMaxFlights, 3u);
  // Starts with the template's buffer, so the insert below fails if a clone shares its buffer with
  // the template or with another clone.
  std::set<const void*> buffers{model->m_meshes[0]->m_pVertexBuffer.get()};
  for (int k = 1; k <= 3; ++k) {
    const std::string suffix = "_0" + std::to_string(k);
    Object* butterfly = flock.m_objects[k - 1];
    EXPECT_EQ(butterfly->m_name, "Dummy_butterfly01" + suffix);
    EXPECT_EQ(scene->m_objects.at(butterfly->m_name), butterfly);
    // The clone hangs beside the template, not under it, so it does not inherit the template's own
    // transform.
    EXPECT_EQ(butterfly->m_pParent, dummy->m_pParent);
    EXPECT_EQ(butterfly->GetType(), Object::TYPE_OBJECT);
    ASSERT_EQ(butterfly->m_children.size(), 1u);
    GeomObject* wings = flock.m_wingObjects[k - 1];
    EXPECT_EQ(butterfly->m_children[0], wings);
    EXPECT_EQ(wings->m_name, model->m_name + suffix);
    EXPECT_EQ(scene->FindGeomObject(wings->m_name), wings);
    ASSERT_EQ(wings->m_meshes.size(), model->m_meshes.size());
    for (std::size_t m = 0; m < wings->m_meshes.size(); ++m) {
      // The fade is written into the material's maps, so a material shared between clones would
      // fade all of them together.
      const Material* mine = wings->m_meshes[m]->m_pMaterial;
      ASSERT_NE(mine, nullptr);
      EXPECT_EQ(mine->m_name, model->m_meshes[m]->m_pMaterial->m_name + suffix);
      EXPECT_EQ(scene->FindMaterial(mine->m_name), mine);
      EXPECT_TRUE(buffers.insert(wings->m_meshes[m]->m_pVertexBuffer.get()).second) << "a vertex buffer of its own";
    }
    // Fully lit, flapping over the whole frame range endlessly, fluttering by its own noise.
    EXPECT_TRUE(wings->m_bAmbient);
    EXPECT_EQ(wings->m_dwAmbient, 0xFFFFFFu);
    EXPECT_TRUE(wings->m_bMeshPlaying);
    EXPECT_EQ(wings->m_meshLoops, -1);
    EXPECT_FLOAT_EQ(wings->m_meshRangeStart, 0);
    EXPECT_FLOAT_EQ(wings->m_meshRangeLength, 1);
    EXPECT_GE(wings->m_meshClock.GetSpeed(), 5);
    EXPECT_LE(wings->m_meshClock.GetSpeed(), 10);
    ASSERT_EQ(wings->m_modifiers.size(), 1u);
    EXPECT_EQ(wings->m_modifiers[0], flock.m_noiseModifiers[k - 1]);
  }
  EXPECT_EQ(Log(), "");

  // Asked again for more: only the new one is made, and the modifiers stay where they were.
  std::vector<const CNoiseTranslation*> before;
  for (const auto& noise : flock.m_noiseModifiers) before.push_back(noise.get());
  flock.CreateButterflies(scene.get(), dummy, 3);
  EXPECT_EQ(flock.m_objects.size(), 3u);
  // The number is a total, not an addition: asking for 3 again made nothing, and 12 makes nine
  // more. Numbers are padded to two digits, so the last one ends in "_12" and not "_012".
  flock.CreateButterflies(scene.get(), dummy, 12);
  ASSERT_EQ(flock.m_objects.size(), 12u);
  EXPECT_EQ(flock.m_objects[3]->m_name, "Dummy_butterfly01_04");
  EXPECT_EQ(flock.m_objects[11]->m_name, "Dummy_butterfly01_12");
  for (std::size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(flock.m_noiseModifiers[k].get(), before[k]);
    EXPECT_EQ(flock.m_wingObjects[k]->m_modifiers[0].get(), before[k]);
  }
}

// The wings belong to the scene, which may outlive the flock: they keep their noise.
TEST_F(Flock, TheWingsKeepTheirNoiseWhenTheFlockGoes) {
  // A weak pointer does not keep the modifier alive, so after the block it shows whether the wings
  // hold a share of their own.
  std::weak_ptr<CNoiseTranslation> noise;
  Object* butterfly = nullptr;
  GeomObject* wings = nullptr;
  {
    ButterflyFlock gone;
    gone.m_noiseSpeeds = flock.m_noiseSpeeds;
    gone.m_noiseAmplitudes = flock.m_noiseAmplitudes;
    gone.CreateButterflies(scene.get(), dummy, 1);
    ASSERT_EQ(gone.m_wingObjects.size(), 1u);
    butterfly = gone.m_objects[0];
    wings = gone.m_wingObjects[0];
    noise = gone.m_noiseModifiers[0];
  }
  ASSERT_FALSE(noise.expired()) << "the wings would run a freed modifier";
  D3DXMATRIX identity;
  D3DXMatrixIdentity(&identity);
  butterfly->UpdateTransform(identity);
  butterfly->Update();
  // Where the wings would be without noise. Matrices multiply row vectors here, so the fourth row
  // holds the position: _41 is x and _43 is z.
  const D3DXMATRIX still = wings->m_local * butterfly->m_world;
  EXPECT_EQ(wings->m_world._41, still._41);
  EXPECT_NE(wings->m_world._43, still._43) << "moved by its noise along z";
}

TEST_F(Flock, ATemplateWithoutChildrenIsLoggedAndMakesNothing) {
  GeomObject* bare = scene->FindGeomObject("Butterfly_model_01");
  ASSERT_NE(bare, nullptr);
  ASSERT_TRUE(bare->m_children.empty());
  flock.CreateButterflies(scene.get(), bare, 3);
  EXPECT_TRUE(flock.m_objects.empty());
  EXPECT_TRUE(flock.m_noiseModifiers.empty());
  EXPECT_EQ(Count(Log(), "Butterfly_model_01 has no butterfly model to clone"), 1u);
  // Runs to 4.5 s, past the longest launch interval, and no flight may start without a butterfly.
  for (float t = 0; t < 5; t += 0.5f) flock.Update(t);
  EXPECT_TRUE(flock.m_flights.empty());
}

TEST_F(Flock, TheFirstLaunchesAtOnceThenEveryTwoToFourSecondsAtMostThreeAtATime) {
  flock.CreateButterflies(scene.get(), dummy, 3);
  const float step = 0.05f;
  std::vector<float> launches;
  std::size_t most = 0;
  bool capped = false;  // the cap held a launch back since the last one
  float drawn = 0;
  for (int n = 0; n < 2400; ++n) {
    // Starts at 30 and not at 0, so the immediate first launch cannot come from a clock that
    // happens to begin at zero. The 2400 steps cover 120 s.
    const float t = 30 + n * step;
    const auto before = Flying();
    flock.Update(t);
    most = std::max(most, flock.m_flights.size());
    // A new flight is appended, so the last entry tells: if its start time was not there before
    // the update, it was launched in it.
    const bool launched = !flock.m_flights.empty() && !before.count(flock.m_flights.back().m_startTime);
    if (!launched) {
      capped = capped || flock.m_flights.size() == 3;
      continue;
    }
    EXPECT_FLOAT_EQ(flock.m_flights.back().m_startTime, t);
    EXPECT_FLOAT_EQ(flock.m_lastLaunchTime, t);
    if (launches.empty()) {
      EXPECT_EQ(n, 0) << "the first flight starts on the first update";
    } else {
      const float gap = t - launches.back();
      // Launches fall on update times, so a gap may exceed the drawn interval by up to one step.
      // With 2.33 drawn, the launch comes 2.35 after the last one. The upper limit is dropped if
      // all three were flying in between, as the launch then had to wait for a landing.
      EXPECT_GE(gap, drawn - 1e-3f);
      if (!capped) {
        EXPECT_LT(gap, drawn + step + 1e-3f);
      }
    }
    // Drawn at the launch for the one after it, so it is kept here to judge the next gap.
    drawn = flock.m_nextLaunchInterval;
    EXPECT_GE(drawn, 2);
    EXPECT_LE(drawn, 4);
    launches.push_back(t);
    capped = false;
  }
  EXPECT_EQ(most, 3u);
  EXPECT_GT(launches.size(), 10u);
}

TEST(FlockFade, RisesHoldsAndFallsOverTheFadeTime) {
  // The fraction of the fade is scaled to 255 and cut, not rounded: 0.5 gives 127.5 and so 127,
  // and 0.75 s before the end gives 191.25 and so 191. In the short path, age 1 is still full,
  // while 1.01 leaves 0.49 s and drops to 124.
  const struct {
    float age, end, fade;
    int alpha;
  } table[] = {
      {0, 10, 1, 0},      {0.5f, 10, 1, 127}, {1, 10, 1, 255},  {5, 10, 1, 255}, {9.25f, 10, 1, 191},
      {9.5f, 10, 1, 127}, {10, 10, 1, 0},     {12, 10, 1, 0},
      // A path shorter than twice the fade: full at the fade time, then at once the fade-out.
      {0.5f, 1.5f, 1, 127}, {1, 1.5f, 1, 255}, {1.01f, 1.5f, 1, 124}, {1.4f, 1.5f, 1, 25}, {1.5f, 1.5f, 1, 0},
      // No fade time: full in flight, nothing after.
      {0, 10, 0, 255},    {5, 10, 0, 255},    {10, 10, 0, 0},   {11, 10, 0, 0},
  };
  for (const auto& row : table)
    EXPECT_EQ(ButterflyFlock::FadeAlpha(row.age, row.end, row.fade), row.alpha)
        << row.age << " of " << row.end << ", fade " << row.fade;
}

TEST_F(Flock, EveryButterflyShowsTheFadeOfItsFlight) {
  flock.CreateButterflies(scene.get(), dummy, 3);
  for (float fade : {1.0f, 0.0f}) {
    flock.m_fadeTime = fade;
    int rising = 0, falling = 0, full = 0;
    for (int n = 0; n < 1200; ++n) {
      const float t = 100 * (fade + 1) + n * 0.05f;
      const auto before = Flying();
      flock.Update(t);
      for (std::size_t i = 0; i < flock.m_flights.size(); ++i) {
        // Path length over speed is the flight's duration, which is also the age at which the
        // fade-out reaches zero.
        const FlightPath& path = *flock.m_flights[i].m_pPath;
        const float age = t - flock.m_flights[i].m_startTime, end = path.GetLength() / path.m_speed;
        if (!before.count(flock.m_flights[i].m_startTime)) continue;  // launched this update: not placed yet
        const std::uint8_t a = Alpha(*flock.m_objects[i]);
        EXPECT_EQ(a, ButterflyFlock::FadeAlpha(age, end, fade));
        // The limits of 1 here stand for the fade time of the first pass and have to change with
        // it.
        if (fade > 0 && age < 1) ++rising;
        if (fade > 0 && age > end - 1) ++falling;
        if (a == 255) ++full;
      }
      // Butterflies whose flight ended this update were left invisible.
      for (const auto& [start, butterfly] : before)
        if (!Flying().count(start)) {
          EXPECT_EQ(Alpha(*butterfly), 0);
        }
    }
    // Shows that flights were seen in these phases; without the counts the comparisons could pass
    // on no samples.
    EXPECT_GT(full, 0);
    if (fade > 0) {
      EXPECT_GT(rising, 0);
      EXPECT_GT(falling, 0);
    }
  }
}

TEST_F(Flock, AButterflyFliesAgainOnlyAfterEveryIdleOneBeforeIt) {
  // A small circle, a high fixed speed and short intervals squeeze many landings and launches into
  // the 40 s of this test.
  flock.m_radius = 6;
  flock.m_minFlightSpeed = flock.m_maxFlightSpeed = 8;
  flock.m_minLaunchInterval = 0.3f;
  flock.m_maxLaunchInterval = 0.6f;
  flock.CreateButterflies(scene.get(), dummy, 3);
  // The test's own model of the waiting line: at first everyone, in the order made. Landings join
  // at the back and launches leave from the front.
  std::deque<Object*> idle(flock.m_objects.begin(), flock.m_objects.end());
  int ended = 0, reused = 0;
  for (int n = 0; n < 2000; ++n) {
    const auto before = Flying();
    std::vector<std::pair<float, Object*>> order;
    // Taken before Update, which reorders m_objects. A list and not the map from Flying, because
    // flights that end together go idle in list order.
    for (std::size_t i = 0; i < flock.m_flights.size(); ++i) order.emplace_back(flock.m_flights[i].m_startTime, flock.m_objects[i]);
    flock.Update(n * 0.02f);
    const auto after = Flying();
    // Ended flights go idle in their order, then at most one launches.
    for (const auto& [start, butterfly] : order)
      if (!after.count(start)) {
        // Landings are queued before the launch is checked, so a butterfly that lands in this
        // update may take off in it if nobody waits ahead of it.
        idle.push_back(butterfly);
        ++ended;
      }
    for (const auto& [start, butterfly] : after)
      if (!before.count(start)) {
        ASSERT_FALSE(idle.empty());
        EXPECT_EQ(butterfly, idle.front()) << "at update " << n;
        if (ended > 0) ++reused;
        idle.pop_front();
      }
    // The idle butterflies follow the flying ones, in the order they went idle.
    ASSERT_EQ(flock.m_objects.size(), 3u);
    // With one butterfly flying, the two idle ones are compared from index 1 on.
    EXPECT_TRUE(std::equal(idle.begin(), idle.end(), flock.m_objects.begin() + std::ptrdiff_t(flock.m_flights.size())));
  }
  EXPECT_GT(ended, 10);
  EXPECT_GT(reused, 10);
}

TEST_F(Flock, NoiseGoesOnTheAxesWithAnAmplitude) {
  const struct {
    // An amplitude counts by its size and not its sign: -0.2 and -3 switch their axes on. 1e-7 is
    // taken as none, while 1e-5 still counts.
    const char* dummy;
    D3DXVECTOR3 amplitudes;
    bool x, y, z;
  } cases[] = {
      {"Dummy_butterfly01", {0, 0, 0.5f}, false, false, true},
      {"Dummy_butterfly02", {1e-7f, -0.2f, 0}, false, true, false},
      {"Dummy_butterfly03", {2, 1e-5f, -3}, true, true, true},
  };
  std::vector<std::unique_ptr<ButterflyFlock>> flocks;
  for (const auto& c : cases) {
    flocks.push_back(std::make_unique<ButterflyFlock>());
    ButterflyFlock& f = *flocks.back();
    f.m_noiseSpeeds = D3DXVECTOR3(0.3f, 0.4f, 0.5f);
    f.m_noiseAmplitudes = c.amplitudes;
    f.CreateButterflies(scene.get(), scene->FindGeomObject(c.dummy), 3);
    ASSERT_EQ(f.m_noiseModifiers.size(), 3u);
    for (const auto& noise : f.m_noiseModifiers) {
      EXPECT_EQ(noise->m_bEnabledX, c.x) << c.dummy;
      EXPECT_EQ(noise->m_bEnabledY, c.y) << c.dummy;
      EXPECT_EQ(noise->m_bEnabledZ, c.z) << c.dummy;
      // The amplitudes are stored as given, with their sign and even for an axis that is switched
      // off.
      EXPECT_EQ(noise->m_maximum, c.amplitudes);
      EXPECT_TRUE(noise->m_bSigned);
      EXPECT_FALSE(noise->m_bRanged);
      // The frequency stays zero; the noise speeds go into the three clocks instead.
      EXPECT_EQ(noise->m_frequency, D3DXVECTOR3(0, 0, 0));
      EXPECT_FLOAT_EQ(float(noise->m_clockX.GetSpeed()), 0.3f);
      EXPECT_FLOAT_EQ(float(noise->m_clockY.GetSpeed()), 0.4f);
      EXPECT_FLOAT_EQ(float(noise->m_clockZ.GetSpeed()), 0.5f);
      // One random phase serves all three axes of a butterfly. It differs between the first two,
      // so they do not flutter in step.
      EXPECT_GE(noise->m_startPhase.x, 0);
      EXPECT_LE(noise->m_startPhase.x, 10000);
      EXPECT_EQ(noise->m_startPhase.y, noise->m_startPhase.x);
      EXPECT_EQ(noise->m_startPhase.z, noise->m_startPhase.x);
    }
    EXPECT_NE(f.m_noiseModifiers[0]->m_startPhase.x, f.m_noiseModifiers[1]->m_startPhase.x);
  }
  // The first flock's butterflies move off their path only along z.
  ButterflyFlock& first = *flocks[0];
  first.m_radius = 20;
  first.m_heightRange = 4;
  // With an interval of 100, the updates at 50 and 51 make exactly one flight: the first launches
  // it and the second places it.
  first.m_minLaunchInterval = first.m_maxLaunchInterval = 100;
  first.Update(50);
  first.Update(51);
  ASSERT_EQ(first.m_flights.size(), 1u);
  GeomObject* wings = first.m_wingObjects[0];
  D3DXMATRIX expected = wings->m_local * first.m_objects[0]->m_world;
  EXPECT_NEAR(wings->m_world._41, expected._41, 1e-4f);
  EXPECT_NEAR(wings->m_world._42, expected._42, 1e-4f);
  // The noise must move the wings, but by no more than its amplitude of 0.5. On x and y only
  // rounding is allowed.
  EXPECT_GT(std::fabs(wings->m_world._43 - expected._43), 0);
  EXPECT_LE(std::fabs(wings->m_world._43 - expected._43), 0.5f);
}

TEST_F(Flock, WingsAtTwoSpeedsHoldDifferentVertices) {
  flock.m_minWingSpeed = 2;
  flock.m_maxWingSpeed = 9;
  flock.CreateButterflies(scene.get(), dummy, 3);
  GeomObject* model = static_cast<GeomObject*>(dummy->m_children[0]);
  GeomObject *a = flock.m_wingObjects[0], *b = flock.m_wingObjects[1];
  // Equal speeds would give equal vertices and make the comparison of the two buffers pointless,
  // so the test stops here.
  ASSERT_NE(a->m_meshClock.GetSpeed(), b->m_meshClock.GetSpeed());
  const std::uint32_t bytes = a->m_meshes[0]->m_pVertexBuffer->GetSize();
  // Copied before anything moves, as the reference for both the moved wings and the untouched
  // template.
  const std::vector<std::uint8_t> original(static_cast<const std::uint8_t*>(model->m_meshes[0]->m_pVertexBuffer->Lock(false)),
                                           static_cast<const std::uint8_t*>(model->m_meshes[0]->m_pVertexBuffer->Lock(false)) + bytes);
  // The wings' clocks follow the global one, so this single update moves both on, each by its own
  // speed. PreUpdate then writes the new vertices into each wing's own buffer.
  GetGlobalTimer()->SetSpeed(0.013f);
  GetGlobalTimer()->Update();
  for (GeomObject* wings : {a, b}) {
    std::uint32_t k;
    float f, l;
    ASSERT_TRUE(wings->GetMeshFrame(k, f, l));
    EXPECT_GT(l, 0.02f);
  }
  a->PreUpdate();
  b->PreUpdate();
  const auto* va = static_cast<const std::uint8_t*>(a->m_meshes[0]->m_pVertexBuffer->Lock(false));
  const auto* vb = static_cast<const std::uint8_t*>(b->m_meshes[0]->m_pVertexBuffer->Lock(false));
  EXPECT_NE(std::memcmp(va, vb, bytes), 0) << "each flaps at its own speed";
  EXPECT_NE(std::memcmp(va, original.data(), bytes), 0);
  EXPECT_EQ(std::memcmp(model->m_meshes[0]->m_pVertexBuffer->Lock(false), original.data(), bytes), 0)
      << "the template's wings stay";
}

TEST_F(Flock, EverySoundPlaysAtItsButterflyAndOnlyWhileItFlies) {
  // The output has to be chosen before InitDirectSound opens it.
  fbtest::UseSoundOutput("null");
  ASSERT_EQ(InitDirectSound(nullptr), S_OK);
  const auto tone = soundtest::ToneWav("flock-tone.wav", 330, 0.5);
  // One sound for each of the three possible flights. The flock gets bare pointers, and the test
  // keeps ownership.
  std::vector<std::unique_ptr<SoundObject>> sounds;
  for (int i = 0; i < 3; ++i) {
    sounds.push_back(std::make_unique<SoundObject>());
    ASSERT_EQ(sounds.back()->Create(0, tone.c_str(), 0, true, false), S_OK);
    flock.m_sounds.push_back(sounds.back().get());
  }
  flock.m_radius = 8;
  flock.m_minFlightSpeed = flock.m_maxFlightSpeed = 6;
  flock.m_minLaunchInterval = 0.5f;
  flock.m_maxLaunchInterval = 1;
  flock.CreateButterflies(scene.get(), dummy, 3);
  std::map<float, SoundObject*> soundOf;
  int ended = 0, checked = 0;
  for (int n = 0; n < 1500; ++n) {
    const auto before = Flying();
    flock.Update(n * 0.02f);
    // Collects the sounds in use after this update. A second flight with the same sound fails the
    // insert, and sounds missing from the set have to be silent.
    std::set<SoundObject*> held;
    for (const auto& flight : flock.m_flights) {
      if (soundOf.count(flight.m_startTime)) {
        EXPECT_EQ(flight.m_pSound, soundOf[flight.m_startTime]) << "a flight keeps its sound";
      }
      soundOf[flight.m_startTime] = flight.m_pSound;
      ASSERT_NE(flight.m_pSound, nullptr);
      EXPECT_TRUE(held.insert(flight.m_pSound).second) << "one sound per flight";
    }
    for (const auto& [start, butterfly] : before) ended += Flying().count(start) ? 0 : 1;
    for (std::size_t i = 0; i < flock.m_flights.size(); ++i) {
      if (!before.count(flock.m_flights[i].m_startTime)) continue;  // launched this update
      SoundObject* s = flock.m_flights[i].m_pSound;
      DWORD status = 0;
      s->m_pDSBuffer->GetStatus(&status);
      EXPECT_TRUE(status & DSBSTATUS_PLAYING);
      EXPECT_TRUE(status & DSBSTATUS_LOOPING);
      const D3DXVECTOR3& at = *flock.m_objects[i]->GetPosition();
      D3DVECTOR heard{};
      s->m_pDS3DBuffer->GetPosition(&heard);
      // The scene has z up and DirectSound has y up, so y and z change places: a butterfly at (5,
      // -3, 10) is heard at (5, 10, -3). The object's own m_vPosition keeps the scene's order.
      EXPECT_EQ(heard.x, at.x);
      EXPECT_EQ(heard.y, at.z);
      EXPECT_EQ(heard.z, at.y);
      EXPECT_EQ(s->m_vPosition.x, at.x);
      EXPECT_EQ(s->m_vPosition.y, at.y);
      EXPECT_EQ(s->m_vPosition.z, at.z);
      ++checked;
    }
    // A sound no flight holds is silent and rewound.
    for (const auto& s : sounds)
      if (!held.count(s.get())) {
        // The position starts at 1, so a call that leaves it unset cannot pass for a rewound
        // sound.
        DWORD status = 0, play = 1;
        s->m_pDSBuffer->GetStatus(&status);
        s->m_pDSBuffer->GetCurrentPosition(&play, nullptr);
        EXPECT_FALSE(status & DSBSTATUS_PLAYING) << "a sound without its butterfly";
        EXPECT_EQ(play, 0u);
      }
  }
  EXPECT_GT(ended, 10);
  EXPECT_GT(checked, 1000);
  // The order matters: the flock drops its pointers before the sounds are freed, and the sounds go
  // before the device that made their buffers.
  flock.m_sounds.clear();
  sounds.clear();
  ReleaseDirectSound();
}
