/*
 * Keeps a constant table of texture records and finds a record by its file name. The table is an
 * inline constexpr array, so the source files that include it share one instance, and a pointer
 * from FindTexture stays valid for the whole run. Nothing is built at start-up and nothing needs
 * freeing.
 */
#pragma once
// Every texture the scenes name, with its size and format: the world generator writes the sizes
// into the texture maps, texgen and bake make the files, the asset check compares the two.

#include <string_view>

#include "common/Image.h"

namespace fbgen {

// An aggregate filled by position in kTextures, so the order of the fields must match the order of
// values in its rows.
struct TextureInfo {
  // Matched byte for byte, so case and ending count: "T_silt.dds" is found, "T_silt" is not.
  const char* name;  // resource name, with extension
  // Block-compressed formats store 4x4 texel blocks, so a DXT entry needs a multiple of 4; the
  // sizes listed are powers of two.
  int size;          // width = height
  // DXT1 takes 8 bytes per 4x4 block and DXT5 16, which buys separately coded alpha. At size 1024
  // the top level is 256 * 256 blocks, so 524288 bytes in DXT1 and twice that in DXT5.
  DdsFormat format;
  // A cube map has six square faces: at 256 texels and 4 bytes each, 6 * 256 * 256 * 4 = 1572864
  // bytes before any smaller levels.
  bool cube;
  // Not implied by the name's prefix: A_window.dds comes from texgen, A_pond_edge.dds from bake.
  const char* maker;  // "texgen" or "bake"
};

// The length follows from the rows, so adding a texture means adding a row. Names must stay
// unique, because the lookup stops at the first match and would hide a later duplicate.
inline constexpr TextureInfo kTextures[] = {
    {"T_grass_meadow.dds", 1024, DdsFormat::DXT1, false, "texgen"},
    {"T_grass_dry.dds", 1024, DdsFormat::DXT1, false, "texgen"},
    {"T_rock_cliff.dds", 1024, DdsFormat::DXT1, false, "texgen"},
    {"T_earth_pebbles.dds", 1024, DdsFormat::DXT1, false, "texgen"},
    {"T_silt.dds", 1024, DdsFormat::DXT1, false, "texgen"},
    {"LM_terrain_inner.dds", 2048, DdsFormat::DXT5, false, "bake"},
    {"LM_terrain_outer.dds", 1024, DdsFormat::DXT1, false, "bake"},
    {"LM_farhills.dds", 512, DdsFormat::DXT1, false, "bake"},
    {"LM_houses.dds", 512, DdsFormat::DXT1, false, "bake"},
    {"LM_pond.dds", 256, DdsFormat::DXT1, false, "bake"},
    {"LM_rapids.dds", 256, DdsFormat::DXT1, false, "bake"},
    {"LM_window.dds", 256, DdsFormat::DXT1, false, "bake"},
    {"LM_cliff.dds", 512, DdsFormat::DXT1, false, "bake"},
    {"A_terrain_inner.dds", 1024, DdsFormat::DXT5, false, "bake"},
    {"A_pond_edge.dds", 512, DdsFormat::DXT5, false, "bake"},
    {"A_foam_high.dds", 512, DdsFormat::DXT5, false, "bake"},
    {"A_foam_low.dds", 256, DdsFormat::DXT5, false, "bake"},
    {"A_window.dds", 512, DdsFormat::DXT5, false, "texgen"},
    {"T_rock_boulder.dds", 1024, DdsFormat::DXT1, false, "texgen"},
    {"N_rock_boulder.dds", 1024, DdsFormat::DXT1, false, "texgen"},
    {"T_cliff_face.dds", 1024, DdsFormat::DXT1, false, "texgen"},
    {"N_cliff_face.dds", 1024, DdsFormat::DXT1, false, "texgen"},
    {"T_cliff_wet.dds", 1024, DdsFormat::DXT1, false, "texgen"},
    {"T_plaster.dds", 1024, DdsFormat::DXT1, false, "texgen"},
    {"T_roof_tiles.dds", 1024, DdsFormat::DXT1, false, "texgen"},
    {"N_roof_tiles.dds", 1024, DdsFormat::DXT1, false, "texgen"},
    {"T_stone_masonry.dds", 1024, DdsFormat::DXT1, false, "texgen"},
    {"N_stone_masonry.dds", 1024, DdsFormat::DXT1, false, "texgen"},
    {"T_bark_birch.dds", 512, DdsFormat::DXT1, false, "texgen"},
    {"N_bark_birch.dds", 512, DdsFormat::DXT1, false, "texgen"},
    {"T_bark_pine.dds", 512, DdsFormat::DXT1, false, "texgen"},
    {"N_bark_pine.dds", 512, DdsFormat::DXT1, false, "texgen"},
    {"T_wood_planks.dds", 512, DdsFormat::DXT1, false, "texgen"},
    {"N_wood_planks.dds", 512, DdsFormat::DXT1, false, "texgen"},
    {"T_rail_track.dds", 512, DdsFormat::DXT1, false, "texgen"},
    {"T_window.dds", 512, DdsFormat::DXT1, false, "texgen"},
    {"N_window.dds", 256, DdsFormat::DXT1, false, "texgen"},
    {"T_metal_dark.dds", 256, DdsFormat::DXT1, false, "texgen"},
    {"T_train_wheel.dds", 256, DdsFormat::DXT1, false, "texgen"},
    {"N_flat.dds", 4, DdsFormat::A8R8G8B8, false, "texgen"},
    {"T_leaves_birch.dds", 1024, DdsFormat::DXT5, false, "texgen"},
    {"T_leaves_oak.dds", 1024, DdsFormat::DXT5, false, "texgen"},
    {"T_needles_fir.dds", 1024, DdsFormat::DXT5, false, "texgen"},
    {"T_grass_blades.dds", 1024, DdsFormat::DXT5, false, "texgen"},
    {"T_treeline_far.dds", 1024, DdsFormat::DXT5, false, "texgen"},
    {"T_leaves_reed.dds", 512, DdsFormat::DXT5, false, "texgen"},
    {"T_bush_twigs.dds", 512, DdsFormat::DXT5, false, "texgen"},
    {"T_butterflies.dds", 512, DdsFormat::DXT5, false, "texgen"},
    {"T_train_loco_01.dds", 1024, DdsFormat::DXT1, false, "texgen"},
    {"T_train_coach_01.dds", 1024, DdsFormat::DXT1, false, "texgen"},
    {"T_train_loco_02.dds", 1024, DdsFormat::DXT1, false, "texgen"},
    {"T_train_wagon_02.dds", 1024, DdsFormat::DXT1, false, "texgen"},
    {"T_water_normal.dds", 512, DdsFormat::A8R8G8B8, false, "texgen"},
    {"T_pond_normal.dds", 512, DdsFormat::A8R8G8B8, false, "texgen"},
    {"T_water_diffuse.dds", 256, DdsFormat::DXT1, false, "texgen"},
    {"T_foam.dds", 1024, DdsFormat::DXT5, false, "texgen"},
    {"Sky_cube.dds", 2048, DdsFormat::DXT1, true, "texgen"},
    {"EnvironmentWater.dds", 256, DdsFormat::A8R8G8B8, true, "texgen"},
    {"Specular.dds", 64, DdsFormat::A8R8G8B8, true, "texgen"},
    {"T_sun_disc.dds", 256, DdsFormat::A8R8G8B8, false, "texgen"},
    {"A_sun_disc.dds", 256, DdsFormat::A8R8G8B8, false, "texgen"},
    {"Sun_halo01.dds", 256, DdsFormat::A8R8G8B8, false, "texgen"},
};

// The entry called name, or nullptr.
inline const TextureInfo* FindTexture(std::string_view name) {
  // The comparison covers the whole length, so name may be an unterminated slice of a longer
  // string and a mere prefix does not match.
  for (const TextureInfo& t : kTextures)
    if (name == t.name) return &t;
  // An empty or unlisted name ends here, so test the result before reading its fields.
  return nullptr;
}

}  // namespace fbgen
