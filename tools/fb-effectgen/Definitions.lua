-- The renderer's effect definitions, one look per map set, written from one template per
-- family with the shader text of the shipped Lua libraries. Plain definitions carry that text
-- for the texture-coordinate sets of the scene's materials: colour, normal and reflection maps
-- on the first set; a light map and the masks beside it on the second, or on the first when the
-- material publishes that (a pixel shader for each, chosen by LightTexCoordIndex). Meta
-- definitions call the libraries from <lua> blocks, so that the sets the material publishes
-- choose the code.
--
-- Run by fb-effectgen with the libraries' folder and a mode: "write" rewrites the definitions
-- there, "check" reports every one that differs from what this writes.

local Catalogue = {
  { "ALPHAPROJECTION.XML", "BasicAlphaProjection", { "Alpha", "Projection" }, false,
    "Material colour lit by the sun and the projected texture, cut out by the alpha map.",
    { albedo = "material", alpha = true, projection = "plain" } },
  { "DIFFUSE.XML", "BasicDiffuse", { "Diffuse" }, false,
    "Colour map lit by the sun in the vertex shader and seen through the air by the fixed-function stages; its alpha times the texture factor.",
    "lit" },
  { "DIFFUSEALPHA.XML", "BasicDiffuseAlpha", { "Diffuse", "Alpha" }, false,
    "Colour map unlit and unfogged, alpha from the alpha map only.",
    "unlit" },
  { "DIFFUSEALPHALIGHT.XML", "BasicDiffuseAlphaLight", { "Diffuse", "Light", "Alpha" }, false,
    "Colour map times the light map, cut out by the alpha map.",
    { albedo = "diffuse", lightmap = true, alpha = true } },
  { "DIFFUSEBUMP.XML", "BasicDiffuseBumpOmni", { "Diffuse", "Bump" }, true,
    "Colour map lit by the sun through the normal map.",
    { albedo = "diffuse", bump = true } },
  { "DIFFUSEBUMPLIGHT.XML", "BasicDiffuseBumpLightmapOmni", { "Diffuse", "Bump", "Light" }, true,
    "Colour map times the light map, tilted toward the sun by the normal map.",
    { albedo = "diffuse", lightmap = true, bump = true } },
  { "DIFFUSEBUMPPROJECTION.XML", "BasicDiffuseBumpProjection", { "Diffuse", "Bump", "Projection" }, false,
    "Colour map lit by the sun through the normal map, times the projected texture displaced by the normal map.",
    { albedo = "diffuse", bump = true, projection = "bumped" } },
  { "DIFFUSEBUMPSPECULAR.XML", "BasicDiffuseBumpSpecularOmni", { "Diffuse", "Bump", "EnvironmentAlpha" }, false,
    "Colour map lit by the sun through the normal map, with a highlight masked by the environment alpha map.",
    { albedo = "diffuse", bump = true, specular = "mask" } },
  { "DIFFUSEENVIRONMENT.XML", "BasicDiffuseEnvironment", { "Diffuse", "Environment" }, false,
    "Colour map lit by the sun, reflecting the environment cube.",
    { albedo = "diffuse", env = { weight = "constant" } } },
  { "DIFFUSEENVIRONMENTALPHA.XML", "BasicDiffuseEnvironmentAlpha", { "Diffuse", "Environment", "EnvironmentAlpha" }, false,
    "Colour map lit by the sun, reflecting the environment cube where the environment alpha map says.",
    { albedo = "diffuse", env = { weight = "mask" } } },
  { "DIFFUSEENVIRONMENTBUMP.XML", "BasicDiffuseEnvironmentBump", { "Bump", "Environment", "Diffuse" }, true,
    "Colour map lit by the sun through the normal map, reflecting the environment cube.",
    { albedo = "diffuse", bump = true, env = { weight = "constant" } } },
  { "DIFFUSEENVIRONMENTBUMPFRENSEL.XML", "BasicDiffuseEnvironmentBumpFrensel", { "Bump", "Environment", "Diffuse" }, true,
    "Colour map lit by the sun through the normal map, reflecting the environment cube by the Fresnel weight.",
    { albedo = "diffuse", bump = true, env = { weight = "fresnel" } } },
  { "DIFFUSEENVIRONMENTSPECULAR.XML", "BasicDiffuseEnvironmentSpecular", { "Diffuse", "Environment", "Specular" }, false,
    "Colour map lit by the sun, reflecting the environment cube, with the highlight of the specular cube.",
    { albedo = "diffuse", env = { weight = "constant" }, specular = "map" } },
  { "DIFFUSEENVIRONMENTSPECULARBUMP.XML", "BasicDiffuseEnvironmentSpecularBump", { "Bump", "Environment", "Specular", "Diffuse" }, true,
    "Colour map lit by the sun through the normal map, reflecting the environment cube, with the highlight of the specular cube.",
    { albedo = "diffuse", bump = true, env = { weight = "constant" }, specular = "map" } },
  { "DIFFUSEENVIRONMENTSPECULARBUMPALPHA.XML", "BasicDiffuseEnvironmentSpecularBumpAlpha",
    { "Bump", "Environment", "EnvironmentAlpha", "Specular", "Diffuse" }, false,
    "Colour map lit by the sun through the normal map, reflecting the environment cube where the environment alpha map says, with the highlight of the specular cube.",
    { albedo = "diffuse", bump = true, env = { weight = "mask" }, specular = "map" } },
  { "DIFFUSEENVIRONMENTSPECULARBUMPALPHAMOD.XML", "BasicDiffuseEnvironmentSpecularBumpAlphaMod",
    { "Bump", "Environment", "EnvironmentAlpha", "Specular", "Diffuse" }, false,
    "As BasicDiffuseEnvironmentSpecularBumpAlpha, the reflection tinted by the colour map.",
    { albedo = "diffuse", bump = true, env = { weight = "mask", tint = true }, specular = "map" } },
  { "DIFFUSELIGHT.XML", "BasicDiffuseLight", { "Diffuse", "Light" }, false,
    "Colour map times the light map.",
    { albedo = "diffuse", lightmap = true } },
  { "DIFFUSELIGHTENVIRONMENT.XML", "BasicDiffuseLightEnvironment", { "Diffuse", "Light", "Environment" }, false,
    "Colour map times the light map, reflecting the environment cube.",
    { albedo = "diffuse", lightmap = true, env = { weight = "constant" } } },
  { "DIFFUSELIGHTENVIRONMENTALPHA.XML", "BasicDiffuseLightEnvironmentAlpha", { "Diffuse", "Environment", "EnvironmentAlpha", "Light" }, false,
    "Colour map times the light map, reflecting the environment cube where the environment alpha map says.",
    { albedo = "diffuse", lightmap = true, env = { weight = "mask" } } },
  { "DIFFUSELIGHTENVIRONMENTBUMPFRENSEL.XML", "BasicDiffuseLightEnvironmentBumpFrensel", { "Bump", "Environment", "Diffuse", "Light" }, true,
    "Colour map times the light map tilted by the normal map, reflecting the environment cube by the Fresnel weight.",
    { albedo = "diffuse", lightmap = true, bump = true, env = { weight = "fresnel" } } },
  { "DIFFUSELIGHTPROJECTION.XML", "BasicDiffuseLightProjection", { "Diffuse", "Light", "Projection" }, false,
    "Colour map times the light map and the projected texture.",
    { albedo = "diffuse", lightmap = true, projection = "plain" } },
  { "DIFFUSELIGHTSPECULARENVIRONMENTBUMPFRENSEL.XML", "BasicDiffuseLightSpecularEnvironmentBumpFrensel",
    { "Bump", "Environment", "Diffuse", "Light", "Specular" }, true,
    "Colour map times the light map tilted by the normal map, reflecting the environment cube by the Fresnel weight, with the highlight of the specular cube.",
    { albedo = "diffuse", lightmap = true, bump = true, env = { weight = "fresnel" }, specular = "map" } },
  { "DIFFUSEPROJECTION.XML", "BasicDiffuseProjection", { "Diffuse", "Projection" }, false,
    "Colour map lit by the sun, times the projected texture.",
    { albedo = "diffuse", projection = "plain" } },
  { "DIFFUSEPROJECTIONENVIRONMENTALPHA.XML", "BasicDiffuseProjectionEnvironmentAlpha",
    { "Diffuse", "Environment", "EnvironmentAlpha", "Projection" }, false,
    "Colour map lit by the sun, times the projected texture, reflecting the environment cube where the environment alpha map says.",
    { albedo = "diffuse", projection = "plain", env = { weight = "mask" } } },
  { "DIFFUSEREFRACTIONBUMP.XML", "BasicDiffuseRefractionBump", { "Bump", "Projection", "Diffuse", "Environment" }, false,
    "Colour map lit by the sun through the normal map, times the projected texture refracted by the normal map, reflecting the environment cube by the Fresnel weight.",
    { albedo = "diffuse", bump = true, projection = "refract", env = { weight = "fresnel" } } },
  { "DIFFUSESPECBUMP.XML", "BasicDiffuseSpecBump", { "Diffuse", "Bump", "Specular" }, false,
    "Colour map lit by the sun through the normal map, with the highlight of the specular cube.",
    { albedo = "diffuse", bump = true, specular = "map" } },
  { "EMPTY.XML", "BasicEmpty", {}, false,
    "Material colour lit by the sun.",
    { albedo = "material" } },
  { "ENVIRONMENT.XML", "BasicEnvironment", { "Environment" }, false,
    "The sky: the environment cube in the direction of the eye ray, unfogged.",
    { sky = true } },
  { "PROJECTION.XML", "BasicProjection", { "Projection" }, false,
    "Material colour lit by the sun, times the projected texture.",
    { albedo = "material", projection = "plain" } },
  { "BUMPENVIRONMENT.XML", "EnvironmentBump", { "Bump", "Environment" }, false,
    "Material colour lit by the sun through the normal map, reflecting the environment cube.",
    { albedo = "material", bump = true, env = { weight = "constant" } } },
  { "MATDIFFMIX_DIFFUSE.XML", "MatDiffMix_Diffuse", { "Diffuse" }, true,
    "Colour map mixed with the material colour by the material's mix mode, lit by the sun.",
    { albedo = "mix" } },
  { "MATDIFFMIX_DIFFUSEALPHALIGHT.XML", "MatDiffMix_DiffuseAlphaLight", { "Diffuse", "Alpha", "Light" }, true,
    "Colour map mixed with the material colour by the material's mix mode, times the light map, cut out by the alpha map.",
    { albedo = "mix", lightmap = true, alpha = true } },
  { "MATDIFFMIX_DIFFUSELIGHT.XML", "MatDiffMix_DiffuseLight", { "Diffuse", "Light" }, true,
    "Colour map mixed with the material colour by the material's mix mode, times the light map.",
    { albedo = "mix", lightmap = true } },
  { "MATDIFFMIX_TWODIFFUSEALPHALIGHT.XML", "MatDiffMix_TwoDiffuseAlphaLight", { "Diffuse", "Diffuse2", "Alpha", "Light" }, true,
    "Two colour maps blended by the alpha map, the one the mix index names mixed with the material colour, times the light map.",
    { albedo = "mix2", mask = "alpha", lightmap = true } },
  { "MATDIFFMIX_TWODIFFUSELIGHTNORMALZMASK.XML", "MatDiffMix_TwoDiffuseLightNormalZMask", { "Diffuse", "Diffuse2", "Light" }, true,
    "Two colour maps blended by the slope through the colour ramp, the one the mix index names mixed with the material colour, times the light map.",
    { albedo = "mix2", mask = "slope", lightmap = true } },
  { "PS2_DIFFUSE.XML", "Diffuse2.0", { "Diffuse" }, false,
    "Paint: colour map lit by the sun with a highlight of the light's colour.",
    { albedo = "diffuse", specular = "plain" } },
  { "PS2_METAL.XML", "Metal2.0", { "Diffuse", "Bump", "Environment", "EnvironmentAlpha", "Specular", "Light" }, false,
    "Window glass: colour map times the light map tilted by the normal map, reflecting the environment cube by the tuned Fresnel weight where the environment alpha map says, with the tuned highlight of the specular cube.",
    { albedo = "diffuse", lightmap = true, bump = true, env = { weight = "fresnelmask" }, fresnel = "variable",
      specular = "map", specFactor = true } },
  { "PS2_MULTIMATERIALTHREEDIFFUSELIGHTALPHAMASKNORMALZMASK.XML", "MultiMaterialThreeDiffuseLightAlphaMaskNormalZMask",
    { "Diffuse", "Diffuse2", "Diffuse3", "Alpha", "Light" }, false,
    "Ground: the first colour map on slopes and the second on the flat by the colour ramp, the third where the light map's alpha paints, times the light map.",
    { albedo = "multi3", mask = "light", lightmap = true } },
  { "PS2_MULTIMATERIALTWODIFFUSELIGHTALPHAMASK.XML", "MultiMaterialTwoDiffuseLightAlphaMask", { "Diffuse", "Diffuse2", "Alpha", "Light" }, false,
    "Two colour maps blended by the alpha map, times the light map.",
    { albedo = "multi2", mask = "alpha", lightmap = true } },
  { "PS2_MULTIMATERIALTWODIFFUSELIGHTNORMALZMASK.XML", "MultiMaterialTwoDiffuseLightNormalZMask", { "Diffuse", "Diffuse2", "Light" }, false,
    "Two colour maps blended by the slope through the colour ramp, times the light map.",
    { albedo = "multi2", mask = "slope", lightmap = true } },
}

local Libraries = { "BumpVS", "BumpPS", "EnvironmentBumpVS", "EnvironmentBumpPS", "PhotoshopMathFP.lua" }

local function Has(list, x)
  for _, v in ipairs(list) do
    if v == x then
      return true
    end
  end
  return false
end

-- The maps a look samples, in stage order.
local function Samplers(look)
  if look == "lit" then
    return { "Diffuse" }
  elseif look == "unlit" then
    return { "Diffuse", "Alpha" }
  elseif look.sky then
    return { "Environment" }
  end
  local s = {}
  local function add(m)
    if not Has(s, m) then
      s[#s + 1] = m
    end
  end
  local a = look.albedo
  if a ~= "material" then
    add("Diffuse")
  end
  if a == "mix2" or a == "multi2" or a == "multi3" then
    add("Diffuse2")
  end
  if a == "multi3" then
    add("Diffuse3")
  end
  if look.bump then
    add("Bump")
  end
  if look.alpha or look.mask == "alpha" or (a == "multi3" and look.mask ~= "light") then
    add("Alpha")
  end
  if look.lightmap then
    add("Light")
  end
  if look.specular == "mask" or (look.env and (look.env.weight == "mask" or look.env.weight == "fresnelmask")) then
    add("EnvironmentAlpha")
  end
  if look.projection then
    add("Projection")
  end
  if look.env then
    add("Environment")
  end
  if look.specular == "map" then
    add("Specular")
  end
  return s
end

local function Eye(look)
  return look.env ~= nil or look.specular ~= nil or look.sky
end

local function Constant(kind, type, name, params)
  local p = ""
  if params then
    p = " " .. params
  end
  return "      <" .. kind .. " Type=\"" .. type .. "\" Value=\"Variable:" .. name .. "\"" .. p .. "/>\n"
end

local function VertexConstants(look)
  local s = Constant("VertexShaderConstant", "Matrix", "WorldViewProjectionMatrix")
  if look == "unlit" then
    return s
  end
  s = s .. Constant("VertexShaderConstant", "Matrix", "WorldMatrix") ..
    Constant("VertexShaderConstant", "Float4", "EyePosition")
  if look.sky then
    return s
  end
  -- The air: distance, the angle to the sun and the fog on top.
  s = s .. Constant("VertexShaderConstant", "Float4", "FogDensity") ..
    Constant("VertexShaderConstant", "Float4", "LightDirection") ..
    Constant("VertexShaderConstant", "Float4", "FogColor")
  if look == "lit" then
    s = s .. Constant("VertexShaderConstant", "Float4", "LightMaterialAmbient") ..
      Constant("VertexShaderConstant", "Float4", "LightMaterialDiffuse")
  end
  return s
end

local function PixelConstants(look)
  if look.sky then
    return ""
  end
  local p = "PixelShaderConstant"
  local s = ""
  if NeedsLightDirection(look) then
    s = Constant(p, "Float4", "LightDirection")
  end
  if not look.lightmap then
    s = s .. Constant(p, "Float4", "LightMaterialAmbient")
  end
  if not look.lightmap or look.specular == "mask" or look.specular == "plain" then
    s = s .. Constant(p, "Float4", "LightMaterialDiffuse")
  end
  if look.albedo == "material" or look.albedo == "mix" or look.albedo == "mix2" then
    s = s .. Constant(p, "Float4", "MaterialDiffuse")
  end
  if look.mask == "slope" or look.albedo == "multi3" then
    s = s .. Constant(p, "Float4", "ColorRamp")
  end
  if look.fresnel == "variable" then
    s = s .. Constant(p, "Float4", "FresnelParams", "ParamX=\"FresnelPow\" ParamY=\"MinReflect\" ParamZ=\"ReflectFactor\"")
  end
  if look.specFactor then
    s = s .. Constant(p, "Float4", "SpecularFactor", "ParamX=\"SpecularFactor\"")
  end
  return s
end

local function Declaration(look)
  local s = "        <Declaration>\n          <Stream>\n" ..
    "            <Register Number=\"0\" Type=\"FLOAT3\" Semantics=\"Position\"/>\n" ..
    "            <Register Number=\"1\" Type=\"FLOAT3\" Semantics=\"Normal\"/>\n" ..
    "            <Register Number=\"2\" Type=\"FLOAT2\" Semantics=\"TexCoord\"/>\n" ..
    "            <Register Number=\"3\" Type=\"FLOAT2\" Semantics=\"TexCoord\"/>\n" ..
    "          </Stream>\n"
  if type(look) == "table" and look.bump then
    s = s .. "          <Stream>\n" ..
      "            <Register Number=\"4\" Type=\"FLOAT4\" Semantics=\"Tangent\"/>\n" ..
      "            <Register Number=\"5\" Type=\"FLOAT4\" Semantics=\"Binormal\"/>\n" ..
      "          </Stream>\n"
  end
  return s .. "        </Declaration>\n"
end

-- Mip levels blend linearly, except where one level at a time looks the same: the sky's smooth
-- gradients show no step between levels, and a software rasteriser fetches half as much.
local function Sampler(map, mipFilter)
  return "        <Texture Value=\"Variable:" .. map .. "\"/>\n" ..
    "        <SamplerState State=\"AddressU\" Value=\"Variable:" .. map .. "AddressU\"/>\n" ..
    "        <SamplerState State=\"AddressV\" Value=\"Variable:" .. map .. "AddressV\"/>\n" ..
    "        <SamplerState State=\"MinFilter\" Value=\"Linear\"/>\n" ..
    "        <SamplerState State=\"MagFilter\" Value=\"Linear\"/>\n" ..
    "        <SamplerState State=\"MipFilter\" Value=\"" .. (mipFilter or "Linear") .. "\"/>\n"
end

local function StageState(state, value)
  return "        <TextureStageState State=\"" .. state .. "\" Value=\"" .. value .. "\"/>\n"
end

local function Stages(look)
  if look == "lit" then
    return "      <Stage>\n" ..
      StageState("ColorOp", "Modulate2X") .. StageState("ColorArg1", "Texture") .. StageState("ColorArg2", "Diffuse") ..
      StageState("AlphaOp", "Modulate") .. StageState("AlphaArg1", "Texture") .. StageState("AlphaArg2", "TFactor") ..
      Sampler("Diffuse") .. "      </Stage>\n" ..
      "      <Stage>\n" ..
      StageState("ColorOp", "Add") .. StageState("ColorArg1", "Current") .. StageState("ColorArg2", "Specular") ..
      StageState("AlphaOp", "SelectArg1") .. StageState("AlphaArg1", "Current") ..
      "      </Stage>\n"
  elseif look == "unlit" then
    return "      <Stage>\n" ..
      StageState("ColorOp", "SelectArg1") .. StageState("ColorArg1", "Texture") ..
      StageState("AlphaOp", "SelectArg1") .. StageState("AlphaArg1", "Diffuse") ..
      Sampler("Diffuse") .. "      </Stage>\n" ..
      "      <Stage>\n" ..
      StageState("ColorOp", "SelectArg1") .. StageState("ColorArg1", "Current") ..
      StageState("AlphaOp", "SelectArg1") .. StageState("AlphaArg1", "Texture") ..
      Sampler("Alpha") .. "      </Stage>\n"
  end
  local s = ""
  for _, m in ipairs(Samplers(look)) do
    s = s .. "      <Stage>\n" .. Sampler(m, look.sky and "Point") .. "      </Stage>\n"
  end
  return s
end

local function RenderStates(look)
  local function rs(state, value)
    return "      <RenderState State=\"" .. state .. "\" Value=\"" .. value .. "\"/>\n"
  end
  local s
  if look == "lit" or look == "unlit" or look.alpha then
    s = rs("AlphaTestEnable", "TRUE") .. rs("AlphaFunc", "GreaterEqual")
  else
    s = rs("AlphaTestEnable", "FALSE")
  end
  s = s .. rs("FogEnable", "FALSE")
  if look == "lit" then
    s = s .. rs("SpecularEnable", "FALSE") .. rs("TextureFactor", "Variable:TextureFactor")
  end
  return s
end

-- Lua source of a look table, keys in a fixed order.
local Keys = { "albedo", "mask", "lightmap", "bump", "alpha", "projection", "env", "weight", "tint", "fresnel",
  "specular", "specFactor", "sky" }
local function LuaTable(t)
  local parts = {}
  for _, k in ipairs(Keys) do
    local v = t[k]
    if type(v) == "table" then
      parts[#parts + 1] = k .. " = " .. LuaTable(v)
    elseif type(v) == "string" then
      parts[#parts + 1] = k .. " = \"" .. v .. "\""
    elseif v ~= nil then
      parts[#parts + 1] = k .. " = " .. tostring(v)
    end
  end
  return "{ " .. table.concat(parts, ", ") .. " }"
end

local function Code(profile, text)
  return "        <Code Type=\"HLSL\" Profile=\"" .. profile .. "\" Entry=\"main\"><![CDATA[\n" .. text .. "]]></Code>\n"
end

-- The shader texts of a technique: plain ones for the texture-coordinate sets in Variable, meta
-- ones as blocks.
local function Shaders(look, meta, sm)
  local profile = sm .. "_0"
  local vs, ps
  if look == "lit" then
    vs = "LitVertexShader(Look)"
  elseif look == "unlit" then
    vs = "UnlitVertexShader(Look)"
  elseif Eye(look) then
    vs, ps = "EnvironmentBumpVertexShader(Look)", "EnvironmentBumpPixelShader(Look, \"" .. profile .. "\")"
  else
    vs, ps = "BumpVertexShader(Look)", "BumpPixelShader(Look, \"" .. profile .. "\")"
  end
  local function text(call)
    if meta then
      return "<lua>print(" .. call .. ")</lua>"
    end
    local copy = look
    if type(look) == "table" then
      copy = {}
      for k, v in pairs(look) do
        copy[k] = v
      end
    end
    Look = copy
    return assert(loadstring("return " .. call))()
  end
  local vsText = text(vs)
  local psText = ps and text(ps)
  return vsText, psText
end

-- A plain definition with a light map picks its pixel shader by the light map's set: the second
-- (where the masks beside it go too) unless the material publishes the first.
local function Technique(look, meta, sm, lightmapped)
  local vs, ps = Shaders(look, meta, sm)
  local s = "  <Technique>\n    <Name>SM" .. sm .. "</Name>\n    <Pass>\n" ..
    RenderStates(look) ..
    VertexConstants(look) ..
    "      <VertexShader>\n" .. Declaration(look) .. Code("vs_" .. sm .. "_0", vs) .. "      </VertexShader>\n" ..
    Stages(look)
  if ps and lightmapped then
    Variable = { LightTexCoordIndex = 0, AlphaTexCoordIndex = 0 }
    local _, first = Shaders(look, meta, sm)
    Variable = { LightTexCoordIndex = 1, AlphaTexCoordIndex = 1 }
    s = s .. PixelConstants(look) ..
      "      <PixelShader>\n" ..
      "        <Match Value=\"Variable:LightTexCoordIndex\" Equal=\"1\" Default=\"1\"/>\n" ..
      Code("ps_" .. sm .. "_0", ps) .. "      </PixelShader>\n" ..
      "      <PixelShader>\n" .. Code("ps_" .. sm .. "_0", first) .. "      </PixelShader>\n"
  elseif ps then
    s = s .. PixelConstants(look) ..
      "      <PixelShader>\n" .. Code("ps_" .. sm .. "_0", ps) .. "      </PixelShader>\n"
  end
  return s .. "    </Pass>\n  </Technique>\n"
end

local function Definition(d)
  local file, name, condition, meta, description, look = d[1], d[2], d[3], d[4], d[5], d[6]
  local s = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Effect>\n  <Name>" .. name .. "</Name>\n"
  if #condition > 0 then
    s = s .. "  <Condition>"
    for _, t in ipairs(condition) do
      s = s .. "<Texture>" .. t .. "</Texture>"
    end
    s = s .. "</Condition>\n"
  end
  s = s .. "  <Description>" .. description .. "</Description>\n"
  Variable = {}
  if meta then
    local libs = { "\"BumpVS\"", "\"BumpPS\"" }
    if Eye(look) then
      libs[#libs + 1] = "\"EnvironmentBumpVS\""
      libs[#libs + 1] = "\"EnvironmentBumpPS\""
    end
    if look.albedo == "mix" or look.albedo == "mix2" then
      libs[#libs + 1] = "\"PhotoshopMathFP.lua\""
    end
    s = s .. "<lua>\nrequire(" .. table.concat(libs, ", ") .. ")\nLook = " .. LuaTable(look) .. "\n</lua>\n"
  elseif Has(condition, "Light") then
    Variable = { LightTexCoordIndex = 1, AlphaTexCoordIndex = 1 }
  end
  local lightmapped = not meta and Has(condition, "Light")
  return s .. Technique(look, meta, "3", lightmapped) .. Technique(look, meta, "2", lightmapped) .. "</Effect>\n"
end

-- The landscape's particle definitions: plain XML looked up by name, camera-facing quads from
-- one 32-byte stream (centre, colour, corner angle, size, texture coordinates) whose corners the
-- vertex shader spreads in view space, blended over the scene without depth writes.
local Particles = {
  { "SMOKEPARTICLES.XML", "SmokeParticle",
    "Smoke: the particle texture's quarter times the particle colour and alpha, corners turned by the particle angle, seen through the air." },
  { "WATERPARTICLES.XML", "WaterParticle",
    "Water spray: the particle texture's cell times white with the particle alpha, tinted from the first colour to the second and stretched into streaks as it falls from the first height to the second, seen through the air.", water = true },
}

-- Water spray between the two colour heights: f runs 0..1 from ColorHeight1.w to ColorHeight2.w,
-- the tint follows f and the streak length f squared.
local function ParticleCorner(water)
  if not water then
    return "  view.xy += float2(cos(i.Angle), sin(i.Angle)) * i.Size;\n"
  end
  return [[
  float span = ColorHeight2.w - ColorHeight1.w;
  float f = saturate((i.Position.z - ColorHeight1.w) / (abs(span) < 0.0001 ? 0.0001 : span));
  float2 corner = float2(cos(i.Angle), sin(i.Angle)) * i.Size;
  corner.y *= lerp(ParticleLengths.x, ParticleLengths.y, f * f);
  view.xy += corner;
]]
end

local function ParticleColor(water)
  if not water then
    return "  o.Color = i.Color;\n"
  end
  return "  o.Color = i.Color * float4(lerp(ColorHeight1.rgb, ColorHeight2.rgb, f), 1);\n"
end

local function ParticleVertexShader(water)
  return [[
struct VS_INPUT
{
  float3 Position : POSITION;   // the particle centre
  float4 Color : COLOR0;
  float Angle : TEXCOORD0;      // this corner's angle
  float Size : TEXCOORD1;
  float2 TexCoord : TEXCOORD2;
};

struct VS_OUTPUT
{
  float4 Position : POSITION;
  float4 Color : TEXCOORD0;
  float2 TexCoord : TEXCOORD1;
  float3 Transmit : TEXCOORD2;  // the air's: c * Transmit + InScatter
  float3 InScatter : TEXCOORD3;
};

]] .. AirDeclarations .. [[
VS_OUTPUT main(VS_INPUT i)
{
  VS_OUTPUT o;
  float4 view = mul(float4(i.Position, 1), ViewMatrix);
]] .. ParticleCorner(water) .. [[
  o.Position = mul(view, ProjectionMatrix);
]] .. ParticleColor(water) .. [[
  o.TexCoord = i.TexCoord;
  Air(i.Position, o.Transmit, o.InScatter);
  return o;
}
]]
end

local function ParticlePixelShader(grade)
  local g = ""
  if grade then
    g = "  c.rgb = pow(saturate(c.rgb), 0.95);\n"
  end
  return [[
struct PS_INPUT
{
  float4 Color : TEXCOORD0;
  float2 TexCoord : TEXCOORD1;
  float3 Transmit : TEXCOORD2;
  float3 InScatter : TEXCOORD3;
};

float4 main(PS_INPUT i) : COLOR
{
  float4 c = tex2D(Diffuse, i.TexCoord) * i.Color;
  // Blended by its alpha over what lies behind, which has its air already.
  c.rgb = c.rgb * i.Transmit + i.InScatter;
]] .. g .. [[
  return c;
}
]]
end

local function WaterConstants(water)
  if not water then
    return ""
  end
  return Constant("VertexShaderConstant", "Matrix", "InverseViewMatrix") ..
    Constant("VertexShaderConstant", "Float4", "ColorHeight1") ..
    Constant("VertexShaderConstant", "Float4", "ColorHeight2") ..
    Constant("VertexShaderConstant", "Float4", "NoiseParams") ..
    Constant("VertexShaderConstant", "Float4", "ParticleLengths",
      "ParamX=\"ParticleLengths.Top\" ParamY=\"ParticleLengths.Bottom\"")
end

local function ParticleTechnique(sm, water)
  local function rs(state, value)
    return "      <RenderState State=\"" .. state .. "\" Value=\"" .. value .. "\"/>\n"
  end
  local function ss(state, value)
    return "        <SamplerState State=\"" .. state .. "\" Value=\"" .. value .. "\"/>\n"
  end
  local function reg(n, type, semantics)
    return "            <Register Number=\"" .. n .. "\" Type=\"" .. type .. "\" Semantics=\"" .. semantics .. "\"/>\n"
  end
  return "  <Technique>\n    <Name>SM" .. sm .. "</Name>\n    <Pass>\n" ..
    rs("AlphaBlendEnable", "TRUE") .. rs("SrcBlend", "SrcAlpha") .. rs("DestBlend", "InvSrcAlpha") ..
    rs("ZWriteEnable", "FALSE") .. rs("CullMode", "None") .. rs("AlphaTestEnable", "FALSE") .. rs("FogEnable", "FALSE") ..
    Constant("VertexShaderConstant", "Matrix", "ViewMatrix") ..
    Constant("VertexShaderConstant", "Matrix", "ProjectionMatrix") ..
    Constant("VertexShaderConstant", "Float4", "EyePosition") ..
    Constant("VertexShaderConstant", "Float4", "FogDensity") ..
    Constant("VertexShaderConstant", "Float4", "LightDirection") ..
    Constant("VertexShaderConstant", "Float4", "FogColor") .. WaterConstants(water) ..
    "      <VertexShader>\n        <Declaration>\n          <Stream>\n" ..
    reg(0, "FLOAT3", "Position") .. reg(1, "COLOR", "Color") .. reg(2, "FLOAT1", "TexCoord") ..
    reg(3, "FLOAT1", "TexCoord") .. reg(4, "FLOAT2", "TexCoord") ..
    "          </Stream>\n        </Declaration>\n" ..
    Code("vs_" .. sm .. "_0", ParticleVertexShader(water)) .. "      </VertexShader>\n" ..
    "      <Stage>\n        <Texture Value=\"Variable:Diffuse\"/>\n" ..
    ss("AddressU", "Clamp") .. ss("AddressV", "Clamp") .. ss("MinFilter", "Linear") .. ss("MagFilter", "Linear") ..
    ss("MipFilter", "Linear") .. "      </Stage>\n" ..
    "      <PixelShader>\n" .. Code("ps_" .. sm .. "_0", ParticlePixelShader(sm == "3")) .. "      </PixelShader>\n" ..
    "    </Pass>\n  </Technique>\n"
end

local function ParticleDefinition(d)
  return { d[1], "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Effect>\n  <Name>" .. d[2] .. "</Name>\n" ..
    "  <Condition><Texture>Diffuse</Texture></Condition>\n  <Description>" .. d[3] .. "</Description>\n" ..
    ParticleTechnique("3", d.water) .. ParticleTechnique("2", d.water) .. "</Effect>\n" }
end

local folder, mode = ...
for _, lib in ipairs(Libraries) do
  local f = folder .. "/" .. lib:gsub("%.lua$", ""):upper() .. ".LUA"
  assert(loadfile(f))()
end
local written = {}
for _, d in ipairs(Catalogue) do
  written[#written + 1] = { d[1], Definition(d) }
end
for _, d in ipairs(Particles) do
  written[#written + 1] = ParticleDefinition(d)
end
local differ = 0
for _, w in ipairs(written) do
  local text = w[2]
  -- Files are named after their look's highlight; the catalogue keeps its storage names.
  local path = folder .. "/" .. w[1]:gsub("SPECULAR", "HIGHLIGHT"):gsub("SPEC", "HIGHLIGHT")
  if mode == "write" then
    local f = assert(io.open(path, "wb"))
    f:write(text)
    f:close()
  else
    local f = io.open(path, "rb")
    local old = f and f:read("*a")
    if f then
      f:close()
    end
    if old ~= text then
      io.stderr:write(w[1] .. " differs from what its template writes\n")
      differ = differ + 1
    end
  end
end
if differ > 0 then
  os.exit(1)
end
