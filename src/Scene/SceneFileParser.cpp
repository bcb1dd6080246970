#include "Scene/SceneFileParser.h"

#include <google/protobuf/io/coded_stream.h>

namespace ScenePack {

bool ParseSceneFileStream(google::protobuf::io::ZeroCopyInputStream& input, Scene& scene) {
  scene.Clear();
  google::protobuf::io::CodedInputStream coded(&input);
  coded.SetTotalBytesLimit(kSceneFileByteLimit);
  // MergePartial + the explicit check keep what was read when required fields are missing.
  // Bytes left after an end tag count as a failure: the records they hold would be lost unsaid.
  const bool merged = scene.MergePartialFromCodedStream(&coded) && coded.ConsumedEntireMessage();
  return merged && scene.IsInitialized();
}

std::uint32_t CountSceneRecords(const Scene& scene) {
  return static_cast<std::uint32_t>(scene.textureimage_size() + scene.material_size() + scene.geomobject_size() +
                                    scene.camera_size() + scene.light_size());
}

}  // namespace ScenePack
