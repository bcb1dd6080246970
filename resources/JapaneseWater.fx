// The river's surface: the planar reflection blended with the sky cube, over the refraction
// faded toward the deep-water colour by the depth texture, by a Fresnel weight; seen through
// the air, then fogged by exp2. With USE_SPECULAR_LIGHTSOURCE a second pass adds the sun's glint.
//
// The reflection target is read bottom-up and the refraction and depth targets top-down, as
// the water's passes leave them.

texture TextureDiffuse : TextureDiffuse;
texture TextureBump : TextureBump;
texture TextureEnvironment : TextureEnvironment;
texture TextureReflection : TextureReflection;
texture TextureRefraction : TextureRefraction;
texture TextureDepth : TextureDepth;

float4x4 MatrixWorld : MatrixWorld;
float4x4 MatrixWorldView : MatrixWorldView;
float4x4 MatrixWorldViewProjection : MatrixWorldViewProjection;

float4 BumpTexCoordDispl1 : BumpTexCoordDispl1;
float4 BumpTexCoordDispl2 : BumpTexCoordDispl2;
float4 BumpTexCoordDispl3 : BumpTexCoordDispl3;
float BumpTexCoordTile : BumpTexCoordTile = 1;
float4 BumpCorrection : BumpCorrection = {0.5, 0.5, 0.5, 0};

float RefractIntensityPixel : RefractIntensityPixel;
float4 RefractFogColor : RefractFogColor;
float4 RefractShadeColor : RefractShadeColor = {1, 1, 1, 1};
float RefractAttenuation : RefractAttenuation;
float ReflectIntensityPixel : ReflectIntensityPixel;
float4 ReflectShadeColor : ReflectShadeColor = {1, 1, 1, 1};
float4 ProjectionScale : ProjectionScale = {0.5, 0.5, 1, 1};
float4 ProjectionShift : ProjectionShift;
float FresnelPow : FresnelPow = 5;
float4 EyePosition : EyePosition;
float FogDensity2 : FogDensity2;
float4 FogColor : FogColor;
float4 LightPosition : LightPosition;
float4 LightColor : LightColor;
float SpecularPower : SpecularPower = 100;
float SpecularLevel : SpecularLevel;
float SpecularIntensityPixel : SpecularIntensityPixel = 1;
// Declared for the tuning panel; the colour does not use them.
float ReflectionContrast : ReflectionContrast = 1;
float ReflectionBrightness : ReflectionBrightness = 1;
float PlanarVsCubemapFactor : PlanarVsCubemapFactor;

// The tiled, endlessly scrolled bump layers wrap as the device does by default.
sampler BumpSampler = sampler_state {
  Texture = <TextureBump>;
  MinFilter = Linear;
  MagFilter = Linear;
  MipFilter = Linear;
};
sampler DiffuseSampler = sampler_state {
  Texture = <TextureDiffuse>;
};
samplerCUBE EnvironmentSampler = sampler_state {
  Texture = <TextureEnvironment>;
  MinFilter = Linear;
  MagFilter = Linear;
  MipFilter = Linear;
};
sampler ReflectionSampler = sampler_state {
  Texture = <TextureReflection>;
  AddressU = Clamp;
  AddressV = Clamp;
  MinFilter = Linear;
  MagFilter = Linear;
};
sampler RefractionSampler = sampler_state {
  Texture = <TextureRefraction>;
  AddressU = Clamp;
  AddressV = Clamp;
  MinFilter = Linear;
  MagFilter = Linear;
};
sampler DepthSampler = sampler_state {
  Texture = <TextureDepth>;
  AddressU = Clamp;
  AddressV = Clamp;
  MinFilter = Point;
  MagFilter = Point;
};

struct WaterVertex {
  float4 Position : POSITION;
  float4 Screen : TEXCOORD0;  // the clip position again
  float3 World : TEXCOORD1;
  float2 Bump1 : TEXCOORD2;
  float2 Bump2 : TEXCOORD3;
  float2 Bump3 : TEXCOORD4;
  float3 Transmit : TEXCOORD5;  // the air's: c * Transmit + InScatter
  float3 InScatter : TEXCOORD6;
};

// What the pixel stages read of it.
struct WaterPixel {
  float4 Screen : TEXCOORD0;
  float3 World : TEXCOORD1;
  float2 Bump1 : TEXCOORD2;
  float2 Bump2 : TEXCOORD3;
  float2 Bump3 : TEXCOORD4;
  float3 Transmit : TEXCOORD5;
  float3 InScatter : TEXCOORD6;
};

static const float3 AirExtinction = float3(5.2e-5, 6.0e-5, 8.2e-5);  // per unit, at the eye
static const float AirThickening = 1.0 / 2000;                       // depth grows by s / 2000
static const float3 AirRayleighColour = float3(0.7944, 0.7913, 0.3775);
static const float3 AirMieColour = float3(3.4247, 3.0669, 2.1443);
static const float AirMieG = 0.28;
static const float3 AirFillColour = float3(0.4651, 0.4574, 0.4872);

// The material looks' aerial perspective, the sun taken from the light's position: what of the
// water's light reaches the eye (transmit) and what the air adds on the way (inScatter).
void Air(float3 world, out float3 transmit, out float3 inScatter) {
  float3 ray = world - EyePosition.xyz;
  float s = length(ray);
  float cosSun = dot(ray, LightPosition.xyz) / max(s * length(LightPosition.xyz), 1e-4);
  transmit = exp(-AirExtinction * (s * (1 + s * AirThickening)));
  float rayleigh = 0.0596831 * (1 + cosSun * cosSun);
  float mie = 0.0795775 * (1 - AirMieG) * (1 - AirMieG) / pow(1 + AirMieG * AirMieG - 2 * AirMieG * cosSun, 1.5);
  inScatter = (AirRayleighColour * rayleigh + AirMieColour * mie + AirFillColour) * (1 - transmit);
}

WaterVertex WaterVS(float4 position : POSITION, float3 normal : NORMAL, float2 uv : TEXCOORD0) {
  WaterVertex o;
  o.Position = mul(position, MatrixWorldViewProjection);
  o.Screen = o.Position;
  o.World = mul(position, MatrixWorld).xyz;
  float2 tiled = uv * BumpTexCoordTile;
  o.Bump1 = (tiled + BumpTexCoordDispl1.xy) * 2;
  o.Bump2 = (tiled + BumpTexCoordDispl2.xy) * 4;
  o.Bump3 = (tiled + BumpTexCoordDispl3.xy) * 8;
  Air(o.World, o.Transmit, o.InScatter);
  return o;
}

float4 WaterPS(WaterPixel i) : COLOR {
  float3 b1 = tex2D(BumpSampler, i.Bump1).rgb;
  float3 b2 = tex2D(BumpSampler, i.Bump2).rgb;
  float3 b3 = tex2D(BumpSampler, i.Bump3).rgb;
  float3 n = normalize(b1 + b2 + b3 - 3 * BumpCorrection.xyz);
  float3 m = normalize(n * float3(ReflectIntensityPixel, ReflectIntensityPixel, 1));

  float3 e = i.World - EyePosition.xyz;
  float q = dot(e, e);
  e = normalize(e);
  float3 r = reflect(e, m);
  float3 environment = texCUBE(EnvironmentSampler, float3(-r.x, r.z, -r.y)).rgb;

  float2 s = (i.Screen.xy / i.Screen.w + ProjectionShift.xy) * ProjectionScale.xy + 0.5;
  float2 t = float2(s.x, 1 - s.y);
  float3 planar = tex2D(ReflectionSampler, s + float2(r.x * e.y - r.y * e.x, -e.z - r.z)).rgb;
  float3 reflection = lerp(planar, environment, saturate(r.z * PlanarVsCubemapFactor)) * ReflectShadeColor.rgb;

#ifdef USE_REFRACTION_TEXTURE
  float a = tex2D(DepthSampler, t).r;
  float3 f = refract(e, n, 0.01);
  float3 g = refract(e, float3(0, 0, 1), 0.01);
  float2 u = t + (f - g).xy * RefractIntensityPixel * a;
  float b = tex2D(DepthSampler, u).r;
  float k = clamp(exp(-RefractAttenuation * max(a, b)), 0, 1);
  float3 refraction = lerp(RefractFogColor.rgb, tex2D(RefractionSampler, u).rgb, k) * RefractShadeColor.rgb;
#else
  float3 refraction = RefractShadeColor.rgb;
#endif

  float fresnel = 0.85741376962 * pow(saturate(dot(r, e)), FresnelPow) + 0.14258623038;
  float3 water = lerp(refraction, reflection, fresnel) * i.Transmit + i.InScatter;
  return float4(lerp(FogColor.rgb, water, 1 / exp(q * FogDensity2)), 1);
}

float4 SpecularPS(WaterPixel i) : COLOR {
  float3 b1 = tex2D(BumpSampler, i.Bump1).rgb;
  float3 b2 = tex2D(BumpSampler, i.Bump2).rgb;
  float3 b3 = tex2D(BumpSampler, i.Bump3).rgb;
  float3 n = normalize((b1 + b2 + b3) * 2 - 3);
  n = normalize(n * float3(SpecularIntensityPixel, SpecularIntensityPixel, 1));
  float3 v = normalize(EyePosition.xyz - i.World);
  float3 l = normalize(i.World - LightPosition.xyz);
  float glint = pow(saturate(dot(reflect(l, n), v)), SpecularPower) * SpecularLevel;
  return float4(glint * LightColor.rgb * i.Transmit, 1);
}

technique main {
  pass p0 {
    VertexShader = compile vs_1_1 WaterVS();
    PixelShader = compile ps_2_0 WaterPS();
    AlphaBlendEnable = false;
    AlphaTestEnable = false;
    FogEnable = false;
  }
#ifdef USE_SPECULAR_LIGHTSOURCE
  pass p1 {
    VertexShader = compile vs_1_1 WaterVS();
    PixelShader = compile ps_2_0 SpecularPS();
    AlphaBlendEnable = true;
    SrcBlend = One;
    DestBlend = One;
    AlphaTestEnable = false;
    FogEnable = false;
  }
#endif
}
