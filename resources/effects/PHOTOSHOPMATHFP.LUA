-- PhotoshopMathFP: the colour-mix modes of materials as HLSL blend functions of a base colour
-- and a blend colour, by the value of MatDiffMixType: 1 multiply, 2 overlay, 3 add (clamped),
-- 4 colour (the blend's hue and saturation at the base's luminosity), 5 screen. Any other
-- value mixes as multiply.

local Modes = {
  [1] = { name = "BlendMultiply", code = "  return base * blend;\n" },
  [2] = { name = "BlendOverlay",
          code = "  return lerp(2 * base * blend, 1 - 2 * (1 - base) * (1 - blend), step(0.5, base));\n" },
  [3] = { name = "BlendAdd", code = "  return min(base + blend, 1);\n" },
  [4] = { name = "BlendColor", code = "  return BlendSetLuminance(blend, BlendLuminance(base));\n" },
  [5] = { name = "BlendScreen", code = "  return 1 - (1 - base) * (1 - blend);\n" },
}

local Luminance =
  "float BlendLuminance(float3 c)\n{\n  return dot(c, float3(0.3, 0.59, 0.11));\n}\n\n" ..
  "float3 BlendSetLuminance(float3 c, float l)\n{\n" ..
  "  c += l - BlendLuminance(c);\n" ..
  "  float lum = BlendLuminance(c);\n" ..
  "  float low = min(min(c.r, c.g), c.b);\n" ..
  "  float high = max(max(c.r, c.g), c.b);\n" ..
  "  if (low < 0)\n    c = lum + (c - lum) * lum / (lum - low);\n" ..
  "  if (high > 1)\n    c = lum + (c - lum) * (1 - lum) / (high - lum);\n" ..
  "  return c;\n}\n\n"

local function Mode(type)
  return Modes[type] or Modes[1]
end

-- The HLSL functions the mode needs.
function BlendModeFunctions(type)
  local m = Mode(type)
  local s = ""
  if m.name == "BlendColor" then
    s = Luminance
  end
  return s .. "float3 " .. m.name .. "(float3 base, float3 blend)\n{\n" .. m.code .. "}\n\n"
end

-- The expression that mixes blend into base by the mode.
function BlendByMode(type, base, blend)
  return Mode(type).name .. "(" .. base .. ", " .. blend .. ")"
end
