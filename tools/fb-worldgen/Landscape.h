#pragma once
// The four scene files of the landscape and what is derived from them.

#include <string>
#include <vector>

#include "SceneBuilder.h"
#include "common/WorldData.h"

namespace fbworld {

// Fills the main scene (Fellbrook.SSS); shadow casters go to world.
void BuildMainScene(SceneBuilder& scene, fbgen::WorldData& world, std::vector<std::string>& riverSideChunks);
// The 24 cameras with their paths, each 78..96 units long: 26..32 s at the shipped speed keys of 3.
void BuildCameras(SceneBuilder& scene);
// Every stride-th eye position of every camera path, for keeping scenery out of the near field.
std::vector<Vec3> CameraPathPoints(int stride);
// Every key of every camera: the eye and the unit view direction.
struct CameraKey {
  Vec3 eye, forward;
};
std::vector<CameraKey> CameraKeys();
// Train_01.SSS: two trains, their wheels and smoke dummies.
void BuildTrains(SceneBuilder& scene);
// Skybox.sss.
void BuildSkybox(SceneBuilder& scene);
// Butterflies.SSS.
void BuildButterflies(SceneBuilder& scene);

// Sky box mesh of half-size h facing inward, as shared by Skybox_01 and the reflection sky.
MeshBuilder SkyBoxMesh(double h);

}  // namespace fbworld
