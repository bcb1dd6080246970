// fellbrook-scene: shows a scene file as protobuf text, and writes a scene file from that text.
//   fellbrook-scene print FILE.sss          records in text form on standard output
//   fellbrook-scene write TEXT.txt FILE.sss  the text form as a scene file
//   fellbrook-scene --render FILE.sss --camera NAME --out FILE.png [--width W --height H] [--assets DIR]
//                   [--time MS]             a preview picture of the camera's first key (or its key at MS),
//                                           drawn otherwise than the renderer (fogged, light maps
//                                           multiplied); judge the look with scripts/shots.sh
#include "Preview.h"
#include "Scene/SceneFileParser.h"

#include <google/protobuf/io/zero_copy_stream_impl.h>
#include <google/protobuf/text_format.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: fellbrook-scene print FILE.sss\n"
               "       fellbrook-scene write TEXT.txt FILE.sss\n"
               "       fellbrook-scene --render FILE.sss --camera NAME --out FILE.png [--width W --height H]"
               " [--assets DIR] [--time MS]\n"
               "         (a preview: it fogs and multiplies light maps where the renderer does not;\n"
               "          judge the look in the renderer's own frames, scripts/shots.sh)\n");
  return 2;
}

int Print(const char* path) {
  int fd = open(path, O_RDONLY);
  if (fd < 0) {
    std::fprintf(stderr, "fellbrook-scene: cannot open %s: %s\n", path, std::strerror(errno));
    return 1;
  }
  google::protobuf::io::FileInputStream input(fd);
  input.SetCloseOnDelete(true);
  ScenePack::Scene scene;
  const bool ok = ScenePack::ParseSceneFileStream(input, scene);
  std::string text;
  google::protobuf::TextFormat::PrintToString(scene, &text);
  std::cout << text;
  if (!ok) {
    std::fprintf(stderr, "fellbrook-scene: %s is not a complete scene file%s%s\n", path,
                 scene.IsInitialized() ? "" : "; missing: ",
                 scene.IsInitialized() ? "" : scene.InitializationErrorString().c_str());
    return 1;
  }
  return 0;
}

int Write(const char* textPath, const char* outPath) {
  std::ifstream in(textPath);
  if (!in) {
    std::fprintf(stderr, "fellbrook-scene: cannot open %s\n", textPath);
    return 1;
  }
  std::stringstream text;
  text << in.rdbuf();
  ScenePack::Scene scene;
  if (!google::protobuf::TextFormat::ParseFromString(text.str(), &scene)) {
    std::fprintf(stderr, "fellbrook-scene: %s is not a valid scene text\n", textPath);
    return 1;
  }
  std::string bytes;
  if (!scene.SerializeToString(&bytes)) return 1;
  // Written beside the target and renamed, so a failed write never leaves half a scene file.
  const std::string tmp = std::string(outPath) + ".tmp";
  std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out || std::rename(tmp.c_str(), outPath) != 0) {
    std::fprintf(stderr, "fellbrook-scene: cannot write %s\n", outPath);
    std::remove(tmp.c_str());
    return 1;
  }
  return 0;
}

int Render(int argc, char** argv) {
  PreviewRequest request;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i], value = argv[i + 1];
    if (key == "--render") request.scenePath = value;
    else if (key == "--camera") request.camera = value;
    else if (key == "--out") request.outPath = value;
    else if (key == "--assets") request.assetsDir = value;
    else if (key == "--width") request.width = std::atoi(value.c_str());
    else if (key == "--height") request.height = std::atoi(value.c_str());
    else if (key == "--time") request.timeMs = std::atoi(value.c_str());
    else return Usage();
  }
  if (argc % 2 == 0 || request.scenePath.empty() || request.camera.empty() || request.outPath.empty() ||
      request.width <= 0 || request.height <= 0)
    return Usage();
  return RenderPreview(request) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "print") == 0) return Print(argv[2]);
  if (argc == 4 && std::strcmp(argv[1], "write") == 0) return Write(argv[2], argv[3]);
  if (argc > 1 && std::strcmp(argv[1], "--render") == 0) return Render(argc, argv);
  return Usage();
}
