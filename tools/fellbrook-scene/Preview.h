#pragma once
// A still picture of one camera's first key in a scene file, drawn with simple materials through
// the Direct3D 9 layer on an X window of its own, so generated content can be judged by eye
// before the landscape effects exist.
//
// Every material is its first diffuse texture (blended with a second one on slopes where it has
// one) times its light map on UV1 (light maps hold irradiance / 2), or, without a light map, lit by
// the scene's first directional light over the sky fill. Cut-outs (alphaRef > 0) are alpha-tested;
// water, foam and the sun disc are blended. The sky box of Skybox.sss beside the scene is drawn
// around the camera. Objects only the reflection, refraction and waterfall passes draw
// ("Abovewater_", "Underwater_", "_underwater_") are left out.

#include <string>

struct PreviewRequest {
  std::string scenePath;
  std::string assetsDir;  // textures and Skybox.sss; empty: the scene's folder
  std::string camera;
  std::string outPath;  // PNG
  int width = 1280;
  int height = 720;
  int timeMs = 0;  // the camera key shown: the last at or before this time (end of a run: 30000)
};

// Writes the picture; false with a message on standard error when the scene, the camera, the
// display or the device is missing. Textures that cannot be found are reported and drawn grey.
bool RenderPreview(const PreviewRequest& request);
