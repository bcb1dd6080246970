-- BumpVS: vertex shaders of the material looks.
--
-- Every look hands its pixel shader both texture-coordinate sets, the air between the point and
-- the eye (Air) and the world normal; normal-mapped looks add the tangent frame of stream 1,
-- projected looks their clip position for the screen lookup, reflecting and shining looks the eye
-- ray. Matrices arrive transposed, so a row vector times the constant is the engine's product.

-- Aerial perspective after Hoffman and Preetham (2002): the surface's light dims by
-- exp(-extinction * depth) and the air adds its in-scatter, Rayleigh and a Henyey-Greenstein Mie
-- lobe by the angle to the sun, with the sun's radiance folded into the colours, and a fill for
-- the light scattered many times over. The three colours and g are a least-squares fit to the
-- sky 1.5 degrees above the horizon round the compass, so that far land converges on the sky
-- behind it; refit them when the sky changes (tests/graphics/AirPictureTests.cpp compares the
-- two). Depth thickens with distance: the valley's air is clear, the haze lies over the far
-- country. Fog.Density's exp2 fog stays on top. Per vertex: the terms vary slowly across the
-- ground's triangles.
AirDeclarations = [[
static const float3 AirExtinction = float3(5.2e-5, 6.0e-5, 8.2e-5);  // per unit, at the eye
static const float AirThickening = 1.0 / 2000;                       // depth grows by s / 2000
static const float3 AirRayleighColour = float3(0.7944, 0.7913, 0.3775);
static const float3 AirMieColour = float3(3.4247, 3.0669, 2.1443);
static const float AirMieG = 0.28;
static const float3 AirFillColour = float3(0.4651, 0.4574, 0.4872);

// What of a point's light reaches the eye (transmit) and what the air and the fog add on the
// way (inScatter).
void Air(float3 world, out float3 transmit, out float3 inScatter)
{
  float3 ray = world - EyePosition.xyz;
  float s = length(ray);
  // No light bound: no lobe, rather than the NaN of a normalised zero.
  float cosSun = dot(ray, -LightDirection.xyz) / max(s * length(LightDirection.xyz), 1e-4);
  float3 extinction = exp(-AirExtinction * (s * (1 + s * AirThickening)));
  float rayleigh = 0.0596831 * (1 + cosSun * cosSun);
  float mie = 0.0795775 * (1 - AirMieG) * (1 - AirMieG) / pow(1 + AirMieG * AirMieG - 2 * AirMieG * cosSun, 1.5);
  float3 far = AirRayleighColour * rayleigh + AirMieColour * mie + AirFillColour;
  float fog = FogDensity.x * s;
  float visible = exp(-fog * fog);
  transmit = extinction * visible;
  inScatter = far * (1 - extinction) * visible + FogColor.rgb * (1 - visible);
}

]]

-- The texture-coordinate set a map reads: the one the material publishes for it, 0 unless 1.
function TexCoordSet(slot)
  if Variable[slot .. "TexCoordIndex"] == 1 then
    return 1
  end
  return 0
end

-- The swizzle of TexCoord that holds the set of a map.
function TexCoordOf(slot)
  if TexCoordSet(slot) == 1 then
    return "i.TexCoord.zw"
  end
  return "i.TexCoord.xy"
end

-- The members the vertex shader hands the pixel shader, after the position.
function VertexOutputMembers(look)
  local m = {
    "  float4 TexCoord : TEXCOORD0;  // xy first set, zw second set\n",
    "  float3 Normal : TEXCOORD2;\n",
  }
  if not look.sky then
    m[#m + 1] = "  float3 Transmit : TEXCOORD1;  // the air's: c * Transmit + InScatter\n"
    m[#m + 1] = "  float3 InScatter : TEXCOORD7;\n"
  end
  if look.bump then
    m[#m + 1] = "  float3 Tangent : TEXCOORD3;\n"
    m[#m + 1] = "  float3 Binormal : TEXCOORD4;\n"
  end
  if look.projection then
    m[#m + 1] = "  float4 Screen : TEXCOORD5;\n"
  end
  if look.eye then
    m[#m + 1] = "  float3 Eye : TEXCOORD6;       // from the eye to the point\n"
  end
  return table.concat(m)
end

local function VertexInput(look)
  local s = "struct VS_INPUT\n{\n" ..
    "  float3 Position : POSITION;\n" ..
    "  float3 Normal : NORMAL;\n" ..
    "  float2 TexCoord0 : TEXCOORD0;\n" ..
    "  float2 TexCoord1 : TEXCOORD1;\n"
  if look.bump then
    s = s .. "  float4 Tangent : TANGENT;\n" ..
      "  float4 Binormal : BINORMAL;\n"
  end
  return s .. "};\n\n"
end

-- The vertex shader of a pixel-shaded look.
function BumpVertexShader(look)
  local s = {
    VertexInput(look),
    "struct VS_OUTPUT\n{\n  float4 Position : POSITION;\n", VertexOutputMembers(look), "};\n\n",
    look.sky and "" or AirDeclarations,
    "VS_OUTPUT main(VS_INPUT i)\n{\n",
    "  VS_OUTPUT o;\n",
    "  float4 world = mul(float4(i.Position, 1), WorldMatrix);\n",
    "  o.Position = mul(float4(i.Position, 1), WorldViewProjectionMatrix);\n",
    "  o.TexCoord = float4(i.TexCoord0, i.TexCoord1);\n",
    look.sky and "" or "  Air(world.xyz, o.Transmit, o.InScatter);\n",
    "  o.Normal = mul(float4(i.Normal, 0), WorldMatrix).xyz;\n",
  }
  if look.bump then
    s[#s + 1] = "  o.Tangent = mul(float4(i.Tangent.xyz, 0), WorldMatrix).xyz;\n"
    s[#s + 1] = "  o.Binormal = mul(float4(i.Binormal.xyz, 0), WorldMatrix).xyz;\n"
  end
  if look.projection then
    s[#s + 1] = "  o.Screen = o.Position;\n"
  end
  if look.eye then
    s[#s + 1] = "  o.Eye = world.xyz - EyePosition.xyz;\n"
  end
  s[#s + 1] = "  return o;\n}\n"
  return table.concat(s)
end

-- Foliage after Sousa (2007, GPU Gems 3, chapter 16): cards carry the crown's outward normal or
-- the ground's, the sun wraps round the crown and shines through the leaves seen against it
-- (whichever way a two-sided card faces). The generator bakes what reaches a card into its second set: u the
-- share of the sun past the land and the crown's own leaves, v the depth in the crown or the
-- tuft (the sway weight: 1 at the root), which the sky's fill loses. Light keeps the headroom of
-- the light-mapped ground: COLOR0 carries half of it and the stage doubles.
FoliageDeclarations = [[
static const float FoliageWrap = 0.5;                              // N.L of -0.5 still catches a little sun
static const float FoliageThroughPower = 3;                        // how tight the glow round the sun
static const float3 FoliageThrough = float3(0.55, 0.62, 0.22);     // leaves pass warm yellow-green
static const float FoliageRootShade = 0.45;                        // the fill lost deep in the crown
static const float FoliageBounce = 0.05;                           // sunlit ground's light into the shade

]]

-- The vertex shader of a look that the fixed-function stages finish: the sun-lit colour times
-- what crosses the air in COLOR0 (halved, the stage doubles it) and what the air adds in COLOR1,
-- for a stage that adds it.
function LitVertexShader(look)
  return "struct VS_INPUT\n{\n" ..
    "  float3 Position : POSITION;\n" ..
    "  float3 Normal : NORMAL;\n" ..
    "  float2 TexCoord0 : TEXCOORD0;\n" ..
    "  float2 TexCoord1 : TEXCOORD1;\n" ..
    "};\n\n" ..
    "struct VS_OUTPUT\n{\n" ..
    "  float4 Position : POSITION;\n" ..
    "  float4 Diffuse : COLOR0;\n" ..
    "  float4 Specular : COLOR1;\n" ..
    "  float2 TexCoord : TEXCOORD0;\n" ..
    "};\n\n" ..
    AirDeclarations ..
    FoliageDeclarations ..
    "VS_OUTPUT main(VS_INPUT i)\n{\n" ..
    "  VS_OUTPUT o;\n" ..
    "  float4 world = mul(float4(i.Position, 1), WorldMatrix);\n" ..
    "  o.Position = mul(float4(i.Position, 1), WorldViewProjectionMatrix);\n" ..
    "  float3 n = normalize(mul(float4(i.Normal, 0), WorldMatrix).xyz);\n" ..
    "  float3 toLight = normalize(-LightDirection.xyz);\n" ..
    "  float3 toEye = normalize(EyePosition.xyz - world.xyz);\n" ..
    "  float wrap = saturate((dot(n, toLight) + FoliageWrap) / (1 + FoliageWrap));\n" ..
    "  float through = pow(saturate(dot(-toEye, toLight)), FoliageThroughPower);\n" ..
    "  float3 sun = LightMaterialDiffuse.rgb * i.TexCoord1.x * (wrap + through * FoliageThrough);\n" ..
    "  float sky = (0.55 + 0.45 * (n.z * 0.5 + 0.5)) * (1 - FoliageRootShade * i.TexCoord1.y);\n" ..
    "  float3 lit = (LightMaterialAmbient.rgb + LightMaterialDiffuse.rgb * FoliageBounce) * sky + sun;\n" ..
    "  float3 transmit, inScatter;\n" ..
    "  Air(world.xyz, transmit, inScatter);\n" ..
    "  o.Diffuse = float4(saturate(lit * transmit * 0.5), 1);\n" ..
    "  o.Specular = float4(saturate(inScatter), 1);\n" ..
    "  o.TexCoord = i.TexCoord" .. TexCoordSet("Diffuse") .. ";\n" ..
    "  return o;\n}\n"
end

-- The vertex shader of an unlit, unfogged look finished by the fixed-function stages: white in
-- COLOR0 and the colour map's and the alpha map's coordinates for stages 0 and 1.
function UnlitVertexShader(look)
  return "struct VS_INPUT\n{\n" ..
    "  float3 Position : POSITION;\n" ..
    "  float3 Normal : NORMAL;\n" ..
    "  float2 TexCoord0 : TEXCOORD0;\n" ..
    "  float2 TexCoord1 : TEXCOORD1;\n" ..
    "};\n\n" ..
    "struct VS_OUTPUT\n{\n" ..
    "  float4 Position : POSITION;\n" ..
    "  float4 Diffuse : COLOR0;\n" ..
    "  float2 ColorCoord : TEXCOORD0;\n" ..
    "  float2 AlphaCoord : TEXCOORD1;\n" ..
    "};\n\n" ..
    "VS_OUTPUT main(VS_INPUT i)\n{\n" ..
    "  VS_OUTPUT o;\n" ..
    "  o.Position = mul(float4(i.Position, 1), WorldViewProjectionMatrix);\n" ..
    "  o.Diffuse = float4(1, 1, 1, 1);\n" ..
    "  o.ColorCoord = i.TexCoord" .. TexCoordSet("Diffuse") .. ";\n" ..
    "  o.AlphaCoord = i.TexCoord" .. TexCoordSet("Alpha") .. ";\n" ..
    "  return o;\n}\n"
end
