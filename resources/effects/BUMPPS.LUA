-- BumpPS: pixel shaders of the material looks. Needs BumpVS; reflecting and shining looks also
-- EnvironmentBumpPS, colour-mixed ones PhotoshopMathFP.lua.
--
-- A look is a table:
--   albedo      "material" (MaterialDiffuse), "diffuse", "mix" (Diffuse mixed with the material
--               colour by MatDiffMixType), "mix2" (Diffuse and Diffuse2, the one MatDiffMixIndex
--               names mixed, blended by mask), "multi2" (Diffuse and Diffuse2 blended by mask),
--               "multi3" (Diffuse to Diffuse2 by slope, then Diffuse3 by the Alpha mask)
--   mask        "alpha" (Alpha.a) or "slope" (the world normal's z through ColorRamp); for
--               "multi3", "light" takes the third map's mask from the light map's alpha, which
--               saves the Alpha sample where the two share a layout
--   lightmap    Light * 2 in place of the sun
--   bump        tangent-space normal from Bump
--   alpha       alpha from the Alpha map, for a cut-out
--   projection  "plain", "bumped" or "refract": the lit colour times the screen lookup
--   env, specular  reflection and highlight (EnvironmentBumpPS)
-- Shader model 3 adds the grade pow(c, 0.95) and the second, 0.27-scaled sample of tiled maps.

BumpOffset = { bumped = 0.03, refract = 0.06 }

-- Whether the look needs the direction toward the sun.
function NeedsLightDirection(look)
  return not look.sky and (not look.lightmap or look.bump or look.specular ~= nil)
end

local function Sampled(look, sm3, map, uv)
  if sm3 and (look.albedo == "multi2" or look.albedo == "multi3") then
    return "Tiled(" .. map .. ", " .. uv .. ")"
  end
  return "tex2D(" .. map .. ", " .. uv .. ")"
end

local function MaskCode(look)
  if look.mask == "slope" then
    return "  float mask = saturate((geometryNormal.z - ColorRamp.x) / max(ColorRamp.y - ColorRamp.x, 1e-4));\n"
  end
  return "  float mask = tex2D(Alpha, " .. TexCoordOf("Alpha") .. ").a;\n"
end

local function AlbedoCode(look, sm3)
  local a = look.albedo
  if a == "material" then
    return "  float4 albedo = MaterialDiffuse;\n"
  elseif a == "diffuse" then
    return "  float4 albedo = tex2D(Diffuse, " .. TexCoordOf("Diffuse") .. ");\n"
  elseif a == "mix" then
    return "  float4 albedo = tex2D(Diffuse, " .. TexCoordOf("Diffuse") .. ");\n" ..
      "  albedo.rgb = " .. BlendByMode(Variable.MatDiffMixType, "albedo.rgb", "MaterialDiffuse.rgb") .. ";\n"
  end
  -- The three-map ground's grass tiles three times finer than its rock and earth (every 32 units
  -- where they tile every 96), so that knee-height shots keep its detail.
  local secondUv = TexCoordOf("Diffuse2")
  if a == "multi3" then
    secondUv = secondUv .. " * 3"
  end
  local s = "  float4 first = " .. Sampled(look, sm3, "Diffuse", TexCoordOf("Diffuse")) .. ";\n" ..
    "  float4 second = " .. Sampled(look, sm3, "Diffuse2", secondUv) .. ";\n"
  if a == "mix2" then
    local mixed = "first"
    if Variable.MatDiffMixIndex == 1 then
      mixed = "second"
    end
    s = s .. "  " .. mixed .. ".rgb = " ..
      BlendByMode(Variable.MatDiffMixType, mixed .. ".rgb", "MaterialDiffuse.rgb") .. ";\n"
  end
  if a == "multi3" then
    local mask = "  float mask = tex2D(Alpha, " .. TexCoordOf("Alpha") .. ").a;\n"
    if look.mask == "light" then
      mask = "  float4 light = tex2D(Light, " .. TexCoordOf("Light") .. ");\n  float mask = light.a;\n"
    end
    return s .. "  float4 third = " .. Sampled(look, sm3, "Diffuse3", TexCoordOf("Diffuse3")) .. ";\n" ..
      "  float slope = saturate((geometryNormal.z - ColorRamp.x) / max(ColorRamp.y - ColorRamp.x, 1e-4));\n" ..
      mask .. "  float4 albedo = lerp(lerp(first, second, slope), third, mask);\n"
  end
  return s .. MaskCode(look) .. "  float4 albedo = lerp(first, second, mask);\n"
end

local function LightCode(look)
  if look.lightmap then
    local s = "  float3 lit = tex2D(Light, " .. TexCoordOf("Light") .. ").rgb * 2;\n"
    if look.mask == "light" then
      s = "  float3 lit = light.rgb * 2;\n"
    end
    if look.bump then
      -- The light map holds the geometry's shading; the normal map tilts it toward the sun.
      s = s .. "  lit *= saturate(1 + dot(n - geometryNormal, toLight));\n"
    end
    return s
  end
  return "  float3 lit = LightMaterialAmbient.rgb * (0.55 + 0.45 * (n.z * 0.5 + 0.5)) +\n" ..
    "              LightMaterialDiffuse.rgb * saturate(dot(n, toLight));\n"
end

local function ProjectionCode(look)
  local s = "  float2 screen = i.Screen.xy / i.Screen.w * float2(0.5, -0.5) + 0.5;\n"
  local offset = BumpOffset[look.projection]
  if offset and look.bump then
    s = s .. "  screen += tangentNormal.xy * " .. offset .. ";\n"
  end
  return s .. "  c *= tex2D(Projection, screen).rgb;\n"
end

-- The pixel shader of a look for profile "3_0" or "2_0".
function BumpPixelShader(look, profile)
  local sm3 = profile == "3_0"
  local s = { "struct PS_INPUT\n{\n", VertexOutputMembers(look), "};\n\n" }
  if look.albedo == "mix" or look.albedo == "mix2" then
    s[#s + 1] = BlendModeFunctions(Variable.MatDiffMixType)
  end
  if sm3 and (look.albedo == "multi2" or look.albedo == "multi3") then
    s[#s + 1] = "float4 Tiled(sampler2D map, float2 uv)\n{\n" ..
      "  return lerp(tex2D(map, uv), tex2D(map, uv * 0.27), 0.5);\n}\n\n"
  end
  if look.eye then
    s[#s + 1] = CubeDirectionFunction()
  end
  s[#s + 1] = "float4 main(PS_INPUT i) : COLOR\n{\n"
  if look.sky then
    s[#s + 1] = "  float3 c = texCUBE(Environment, CubeDirection(normalize(i.Eye))).rgb;\n"
  else
    s[#s + 1] = "  float3 geometryNormal = normalize(i.Normal);\n"
    s[#s + 1] = "  float3 n = geometryNormal;\n"
    if look.bump then
      s[#s + 1] = "  float3 tangentNormal = tex2D(Bump, " .. TexCoordOf("Bump") .. ").xyz * 2 - 1;\n"
      s[#s + 1] = "  n = normalize(tangentNormal.x * normalize(i.Tangent) + tangentNormal.y * normalize(i.Binormal) +\n" ..
        "                tangentNormal.z * geometryNormal);\n"
    end
    if NeedsLightDirection(look) then
      s[#s + 1] = "  float3 toLight = normalize(-LightDirection.xyz);\n"
    end
    s[#s + 1] = AlbedoCode(look, sm3)
    s[#s + 1] = LightCode(look)
    s[#s + 1] = "  float3 c = albedo.rgb * lit;\n"
    if look.projection then
      s[#s + 1] = ProjectionCode(look)
    end
    if look.eye then
      s[#s + 1] = ReflectionCode(look)
    end
    s[#s + 1] = "  c = c * i.Transmit + i.InScatter;\n"
  end
  if sm3 then
    s[#s + 1] = "  c = pow(saturate(c), 0.95);\n"
  end
  if look.alpha then
    s[#s + 1] = "  return float4(c, tex2D(Alpha, " .. TexCoordOf("Alpha") .. ").a);\n}\n"
  else
    s[#s + 1] = "  return float4(c, 1);\n}\n"
  end
  return table.concat(s)
end
