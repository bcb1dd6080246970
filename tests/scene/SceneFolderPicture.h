#pragma once
// A scene picture device with a fresh folder at the front of the main storage, holding the
// fixture effects installed as the process's effect manager. Include it last, as
// ScenePictureDevice.h.

#include <filesystem>

#include "SceneFixture.h"
#include "Storage/DiskStorage.h"
#include "Storage/MetaStorage.h"
#include "TestRoot.h"
// Last: Xlib's macros would break the headers above.
#include "ScenePictureDevice.h"

struct SceneFolderPicture : ScenePictureDevice {
  using ScenePictureDevice::ScenePictureDevice;

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(OpenSceneDevice());
    dir = fbtest::FreshDir("scenes");
    disk.SetPath(dir.string());
    Storage::GetMainStorage().AddStorage(&disk, true);
    effects.Install(dir / "effects");
  }
  // Fails the test where the device is still referenced once everything has let go.
  void TearDown() override {
    Storage::GetMainStorage().RemoveStorage(&disk);
    EXPECT_EQ(CloseSceneDevice(), 0u);
  }

  std::filesystem::path dir;  // the scene files and the effects
  Storage::CDiskStorage disk;
  scenetest::FixtureEffects effects;
};
