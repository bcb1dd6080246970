-- EnvironmentBumpPS: the reflection and the highlight of the reflecting and shining looks.
-- Needs BumpVS and BumpPS.
--
--   env   { weight = "constant" (0.35), "mask" (EnvironmentAlpha.a), "fresnel" or
--           "fresnelmask" (both), tint = the reflection times the albedo }:
--         c = lerp(c, cube(reflected eye ray), weight), the Fresnel weight being
--         lerp(MinReflect, 1, (1 - n.v)^FresnelPow) * ReflectFactor
--   fresnel  "variable": FresnelParams (x FresnelPow, y MinReflect, z ReflectFactor); else
--            the constants FresnelConstants
--   specular  highlight 0.25 * (r.L)^24 scaled by "map" (the Specular cube at r, times
--         SpecularFactor.x when specFactor), "mask" (the light colour times
--         EnvironmentAlpha.a) or "plain" (the light colour)
-- Cube maps are looked up with the world direction (-x, z, -y).

FresnelConstants = "float3(4, 0.1, 0.8)"
EnvironmentWeight = 0.35

function CubeDirectionFunction()
  return "float3 CubeDirection(float3 r)\n{\n  return float3(-r.x, r.z, -r.y);\n}\n\n"
end

local function WeightCode(look)
  local w = look.env.weight
  local s = ""
  if w == "fresnel" or w == "fresnelmask" then
    local p = FresnelConstants
    if look.fresnel == "variable" then
      p = "FresnelParams.xyz"
    end
    s = "  float3 fresnel = " .. p .. ";\n" ..
      "  float weight = lerp(fresnel.y, 1, pow(max(1 - saturate(dot(n, -view)), 1e-4), fresnel.x)) * fresnel.z;\n"
    if w == "fresnelmask" then
      s = s .. "  weight *= tex2D(EnvironmentAlpha, " .. TexCoordOf("EnvironmentAlpha") .. ").a;\n"
    end
    return s
  elseif w == "mask" then
    return "  float weight = tex2D(EnvironmentAlpha, " .. TexCoordOf("EnvironmentAlpha") .. ").a;\n"
  end
  return "  float weight = " .. EnvironmentWeight .. ";\n"
end

-- The code that folds reflection and highlight into c.
function ReflectionCode(look)
  local s = "  float3 view = normalize(i.Eye);\n" ..
    "  float3 reflected = reflect(view, n);\n"
  if look.env then
    s = s .. "  float3 environment = texCUBE(Environment, CubeDirection(reflected)).rgb;\n"
    if look.env.tint then
      s = s .. "  environment *= albedo.rgb;\n"
    end
    s = s .. WeightCode(look) .. "  c = lerp(c, environment, weight);\n"
  end
  if look.specular then
    s = s .. "  float highlight = 0.25 * pow(saturate(dot(reflected, toLight)), 24);\n"
    if look.specular == "map" then
      local factor = ""
      if look.specFactor then
        factor = " * SpecularFactor.x"
      end
      s = s .. "  c += texCUBE(Specular, CubeDirection(reflected)).rgb * highlight" .. factor .. ";\n"
    elseif look.specular == "mask" then
      s = s .. "  c += LightMaterialDiffuse.rgb * highlight * tex2D(EnvironmentAlpha, " ..
        TexCoordOf("EnvironmentAlpha") .. ").a;\n"
    else
      s = s .. "  c += LightMaterialDiffuse.rgb * highlight;\n"
    end
  end
  return s
end

function EnvironmentBumpPixelShader(look, profile)
  look.eye = true
  return BumpPixelShader(look, profile)
end
