/*
 * Holds one table of effect definitions that tests can loop over, so that expected names, maps and
 * marks are written down in one place. Each row ties a storage name to the effect name, the
 * ordered list of its condition maps and a mark for Lua-written techniques. The rows are constant
 * and shared by all units that include the header. Their order is part of the data, so a new row
 * belongs at the place where the catalogue tests store that effect.
 */
#pragma once
// The shipped effect definitions: storage name, effect name, condition maps and meta mark, in the
// order the catalogue tests store them.

#include <string>
#include <vector>

// A plain aggregate filled by position: file, name, maps, meta. A field added in the middle shifts
// the values of every row below, so add new ones at the end.
struct ShippedEffect {
  // Points to a string literal, which lives as long as the program, so copies of a row stay valid.
  // Compare the text, not the pointer.
  const char* file;
  // Cannot be worked out from the storage name: DIFFUSEBUMP.XML holds BasicDiffuseBumpOmni, and
  // BUMPENVIRONMENT.XML holds EnvironmentBump.
  const char* name;
  // The order differs between rows and counts when two lists are compared with ==:
  // BasicDiffuseAlphaLight has Diffuse, Light, Alpha, but MatDiffMix_DiffuseAlphaLight has
  // Diffuse, Alpha, Light. The list may be empty, as for BasicEmpty and WaterfallDepth. It is no
  // key either, since BasicDiffuse, SmokeParticle and WaterParticle all list just Diffuse.
  std::vector<std::string> maps;
  // Has to be set by hand for each row, as similar maps do not imply it: BasicDiffuseBumpOmni is
  // true, while BasicDiffuseBumpProjection is false.
  bool meta;  // carries a Lua block that writes its techniques
};

// Being inline, this is one object for the whole program, however many units include the header.
// The vectors inside are built at start-up, so the table cannot be used in constant expressions.
inline const std::vector<ShippedEffect> kShippedEffects = {
    {"ALPHAPROJECTION.XML", "BasicAlphaProjection", {"Alpha", "Projection"}, false},
    {"DIFFUSE.XML", "BasicDiffuse", {"Diffuse"}, false},
    {"DIFFUSEALPHA.XML", "BasicDiffuseAlpha", {"Diffuse", "Alpha"}, false},
    {"DIFFUSEALPHALIGHT.XML", "BasicDiffuseAlphaLight", {"Diffuse", "Light", "Alpha"}, false},
    {"DIFFUSEBUMP.XML", "BasicDiffuseBumpOmni", {"Diffuse", "Bump"}, true},
    {"DIFFUSEBUMPLIGHT.XML", "BasicDiffuseBumpLightmapOmni", {"Diffuse", "Bump", "Light"}, true},
    {"DIFFUSEBUMPPROJECTION.XML", "BasicDiffuseBumpProjection", {"Diffuse", "Bump", "Projection"}, false},
    {"DIFFUSEBUMPSPECULAR.XML", "BasicDiffuseBumpSpecularOmni", {"Diffuse", "Bump", "EnvironmentAlpha"}, false},
    {"DIFFUSEENVIRONMENT.XML", "BasicDiffuseEnvironment", {"Diffuse", "Environment"}, false},
    {"DIFFUSEENVIRONMENTALPHA.XML", "BasicDiffuseEnvironmentAlpha", {"Diffuse", "Environment", "EnvironmentAlpha"}, false},
    {"DIFFUSEENVIRONMENTBUMP.XML", "BasicDiffuseEnvironmentBump", {"Bump", "Environment", "Diffuse"}, true},
    {"DIFFUSEENVIRONMENTBUMPFRENSEL.XML", "BasicDiffuseEnvironmentBumpFrensel", {"Bump", "Environment", "Diffuse"}, true},
    {"DIFFUSEENVIRONMENTSPECULAR.XML", "BasicDiffuseEnvironmentSpecular", {"Diffuse", "Environment", "Specular"}, false},
    {"DIFFUSEENVIRONMENTSPECULARBUMP.XML", "BasicDiffuseEnvironmentSpecularBump",
     {"Bump", "Environment", "Specular", "Diffuse"}, true},
    {"DIFFUSEENVIRONMENTSPECULARBUMPALPHA.XML", "BasicDiffuseEnvironmentSpecularBumpAlpha",
     {"Bump", "Environment", "EnvironmentAlpha", "Specular", "Diffuse"}, false},
    {"DIFFUSEENVIRONMENTSPECULARBUMPALPHAMOD.XML", "BasicDiffuseEnvironmentSpecularBumpAlphaMod",
     {"Bump", "Environment", "EnvironmentAlpha", "Specular", "Diffuse"}, false},
    {"DIFFUSELIGHT.XML", "BasicDiffuseLight", {"Diffuse", "Light"}, false},
    {"DIFFUSELIGHTENVIRONMENT.XML", "BasicDiffuseLightEnvironment", {"Diffuse", "Light", "Environment"}, false},
    {"DIFFUSELIGHTENVIRONMENTALPHA.XML", "BasicDiffuseLightEnvironmentAlpha",
     {"Diffuse", "Environment", "EnvironmentAlpha", "Light"}, false},
    {"DIFFUSELIGHTENVIRONMENTBUMPFRENSEL.XML", "BasicDiffuseLightEnvironmentBumpFrensel",
     {"Bump", "Environment", "Diffuse", "Light"}, true},
    {"DIFFUSELIGHTPROJECTION.XML", "BasicDiffuseLightProjection", {"Diffuse", "Light", "Projection"}, false},
    {"DIFFUSELIGHTSPECULARENVIRONMENTBUMPFRENSEL.XML", "BasicDiffuseLightSpecularEnvironmentBumpFrensel",
     {"Bump", "Environment", "Diffuse", "Light", "Specular"}, true},
    {"DIFFUSEPROJECTION.XML", "BasicDiffuseProjection", {"Diffuse", "Projection"}, false},
    {"DIFFUSEPROJECTIONENVIRONMENTALPHA.XML", "BasicDiffuseProjectionEnvironmentAlpha",
     {"Diffuse", "Environment", "EnvironmentAlpha", "Projection"}, false},
    {"DIFFUSEREFRACTIONBUMP.XML", "BasicDiffuseRefractionBump", {"Bump", "Projection", "Diffuse", "Environment"}, false},
    {"DIFFUSESPECBUMP.XML", "BasicDiffuseSpecBump", {"Diffuse", "Bump", "Specular"}, false},
    {"EMPTY.XML", "BasicEmpty", {}, false},
    {"ENVIRONMENT.XML", "BasicEnvironment", {"Environment"}, false},
    {"PROJECTION.XML", "BasicProjection", {"Projection"}, false},
    {"BUMPENVIRONMENT.XML", "EnvironmentBump", {"Bump", "Environment"}, false},
    {"MATDIFFMIX_DIFFUSE.XML", "MatDiffMix_Diffuse", {"Diffuse"}, true},
    {"MATDIFFMIX_DIFFUSEALPHALIGHT.XML", "MatDiffMix_DiffuseAlphaLight", {"Diffuse", "Alpha", "Light"}, true},
    {"MATDIFFMIX_DIFFUSELIGHT.XML", "MatDiffMix_DiffuseLight", {"Diffuse", "Light"}, true},
    {"MATDIFFMIX_TWODIFFUSEALPHALIGHT.XML", "MatDiffMix_TwoDiffuseAlphaLight", {"Diffuse", "Diffuse2", "Alpha", "Light"},
     true},
    {"MATDIFFMIX_TWODIFFUSELIGHTNORMALZMASK.XML", "MatDiffMix_TwoDiffuseLightNormalZMask",
     {"Diffuse", "Diffuse2", "Light"}, true},
    {"PS2_DIFFUSE.XML", "Diffuse2.0", {"Diffuse"}, false},
    {"PS2_METAL.XML", "Metal2.0", {"Diffuse", "Bump", "Environment", "EnvironmentAlpha", "Specular", "Light"}, false},
    {"PS2_MULTIMATERIALTHREEDIFFUSELIGHTALPHAMASKNORMALZMASK.XML", "MultiMaterialThreeDiffuseLightAlphaMaskNormalZMask",
     {"Diffuse", "Diffuse2", "Diffuse3", "Alpha", "Light"}, false},
    {"PS2_MULTIMATERIALTWODIFFUSELIGHTALPHAMASK.XML", "MultiMaterialTwoDiffuseLightAlphaMask",
     {"Diffuse", "Diffuse2", "Alpha", "Light"}, false},
    {"PS2_MULTIMATERIALTWODIFFUSELIGHTNORMALZMASK.XML", "MultiMaterialTwoDiffuseLightNormalZMask",
     {"Diffuse", "Diffuse2", "Light"}, false},
    {"SMOKEPARTICLES.XML", "SmokeParticle", {"Diffuse"}, false},
    {"WATERDEPTH.XML", "WaterDepth", {"Depth"}, false},
    {"WATERFALLALPHA.XML", "WaterfallAlpha", {"Alpha", "Projection", "Environment", "EnvironmentAlpha", "Bump"}, false},
    {"WATERFALLDEPTH.XML", "WaterfallDepth", {}, false},
    {"WATERFALLFOAMSIMPLE.XML", "WaterfallFoamSimple", {"Diffuse", "Alpha", "Light"}, false},
    {"WATERPARTICLES.XML", "WaterParticle", {"Diffuse"}, false},
};
