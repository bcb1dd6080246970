#pragma once
// Reading one scene file (a serialized ScenePack.Scene) from a zero-copy stream.

#include "Scene/Scene.pb.h"

#include <google/protobuf/io/zero_copy_stream.h>

#include <cstdint>

namespace ScenePack {

// Scene files reach about 210 MiB; the library's default limit would refuse them.
constexpr int kSceneFileByteLimit = 671088640;  // 640 MiB

// Clears scene, merges the stream into it with the scene-file byte limit and checks the required
// fields. False when the bytes are malformed, the limit is passed or a required field is missing;
// whatever was read stays in scene, missing sub-messages read as empty instances.
bool ParseSceneFileStream(google::protobuf::io::ZeroCopyInputStream& input, Scene& scene);

// Number of records a build walks through: texture images, materials, geometry objects,
// cameras and lights.
std::uint32_t CountSceneRecords(const Scene& scene);

}  // namespace ScenePack
