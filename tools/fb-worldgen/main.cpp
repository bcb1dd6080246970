// fb-worldgen OUTDIR: writes the landscape's scene files, its text lists and world.bin into OUTDIR.

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "Landscape.h"
#include "common/Image.h"
#include "Terrain.h"

using namespace fbworld;

namespace {

// Binary mode keeps eol as given on any platform. It follows each line but the last, which gets it
// only with lastEol: the lines a and b with "\r\n" and false give "a\r\nb". A stream's failure
// state sticks, so a path that could not be opened is noticed after the loop.
void WriteText(const std::string& path, const std::vector<std::string>& lines, const char* eol, bool lastEol) {
  std::ofstream out(path, std::ios::binary);
  for (size_t i = 0; i < lines.size(); ++i) out << lines[i] << (i + 1 < lines.size() || lastEol ? eol : "");
  if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace

// Exit codes are 2 for a wrong argument count, 1 when an exception stops the work and 0 when done.
// Files written before an exception stay in OUTDIR.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fb-worldgen OUTDIR\n");
    return 2;
  }
  std::string dir = argv[1];
  try {
    fbgen::WorldData world;
    // 1025 samples 4 units apart make 1024 steps, so the grid runs from -2048 to -2048 + 1024 * 4
    // = 2048 with both edges sampled.
    world.samples = 1025;
    world.origin = -2048;
    world.spacing = 4;
    world.heights.resize(static_cast<size_t>(world.samples) * world.samples);
    // heights must have its full size before this, because each row writes straight into its own
    // slice, row j starting at j * 1025. No two rows share an element.
    fbgen::ParallelRows(world.samples, [&](int j) {
      for (int i = 0; i < world.samples; ++i)
        world.heights[static_cast<size_t>(j) * world.samples + i] =
            static_cast<float>(TerrainHeight(world.origin + i * world.spacing, world.origin + j * world.spacing));
    });

    SceneBuilder main;
    std::vector<std::string> riverSide;
    // riverSide goes in empty and is read again for the above-water list below, so this call has
    // to come before that.
    BuildMainScene(main, world, riverSide);
    BuildCameras(main);
    main.Write(dir + "/Fellbrook.SSS");

    // One builder per file, so a scene holds only what its own calls added.
    SceneBuilder trains, sky, butterflies;
    BuildTrains(trains);
    trains.Write(dir + "/Train_01.SSS");
    BuildSkybox(sky);
    sky.Write(dir + "/Skybox.sss");
    BuildButterflies(butterflies);
    butterflies.Write(dir + "/Butterflies.SSS");
    fbgen::SaveWorldData(dir + "/world.bin", world);

    // Not a shipped resource (listed foliage would be re-pointed to leaves effects that no
    // definition matches): the leaves tests' fixture.
    WriteText(dir + "/Leaves.txt",
              {"[Tree]", "Birch_cluster_[0-9]+_leaves", "Oak_cluster_[0-9]+_leaves", "[Fir]", "Fir_cluster_[0-9]+_needles",
               "[Grass]", "Grass_sway_[0-9]+", "Grass_reeds_[0-9]+"},
              "\n", true);
    WriteText(dir + "/UnderwaterObjects_high.txt", {"Rock_pond_.*", "Cliff_waterfall_base_01", "Pondweed_underwater_.*"}, "\n", true);
    WriteText(dir + "/UnderwaterObjects_low.txt", {"Rock_river_.*", "Viaduct_pier_.*", "Bridge_stone_01", "Wheel_mill_01"}, "\n", true);
    // The names gathered with the main scene come first, then the fixed patterns.
    std::vector<std::string> above = riverSide;
    for (const char* p : {"Terrain_outer_.*", "House_.*", "Mill_01", "Wheel_.*", "Bridge_stone_01", "Viaduct_.*", "Rail_.*",
                          "Tunnel_portal_.*", "Train_0[12]_[0-9]+", "Rock_(river|meadow)_.*", "Cliff_waterfall_.*",
                          "(Birch|Oak|Fir)_cluster_[0-9]+_trunks", "Bush_twig_.*", "bb_treeline_leaves_.*"})
      above.push_back(p);
    WriteText(dir + "/AbovewaterObjects_low.txt", above, "\n", true);
    // The colour-ramp table is read as tuning lines: CR LF between lines, none after the last.
    WriteText(dir + "/ColorRamp.txt",
              {"MultiMaterials.Terrain_valley.ColorRamp.Min 0.55", "MultiMaterials.Terrain_valley.ColorRamp.Max 0.80",
               "MultiMaterials.Terrain_outer.ColorRamp.Min 0.60", "MultiMaterials.Terrain_outer.ColorRamp.Max 0.85",
               "MultiMaterials.Far_hills.ColorRamp.Min 0.50", "MultiMaterials.Far_hills.ColorRamp.Max 0.80",
               "MultiMaterials.Pondbed.ColorRamp.Min 0.45", "MultiMaterials.Pondbed.ColorRamp.Max 0.75"},
              "\r\n", false);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "fb-worldgen: %s\n", e.what());
    return 1;
  }
  return 0;
}
