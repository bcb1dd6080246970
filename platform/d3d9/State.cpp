// The documented default of every device state.

#include "Platform/D3D9Testing.h"

#include <cstring>

namespace platform {
namespace {

// Float-valued states are stored as their bits in a DWORD: 1.0f is 0x3F800000. A plain cast would
// store the integer 1, which reads back as a tiny denormal.
DWORD Float(float f) {
  DWORD d;
  std::memcpy(&d, &f, 4);
  return d;
}

D3DMATRIX Identity() {
  D3DMATRIX m{};
  m._11 = m._22 = m._33 = m._44 = 1.f;
  return m;
}

}  // namespace

// Zeroes each table first and then writes the entries whose default is not zero, so a state that
// is not named here defaults to 0. The viewport is not touched and keeps whatever it held.
void D3D9State::SetDefaults(bool depth) {
  render.fill(0);
  DWORD* r = render.data();
  // The one default that depends on the argument.
  r[D3DRS_ZENABLE] = depth ? D3DZB_TRUE : D3DZB_FALSE;
  r[D3DRS_FILLMODE] = D3DFILL_SOLID;
  r[D3DRS_SHADEMODE] = D3DSHADE_GOURAUD;
  r[D3DRS_ZWRITEENABLE] = TRUE;
  r[D3DRS_LASTPIXEL] = TRUE;
  r[D3DRS_SRCBLEND] = D3DBLEND_ONE;
  r[D3DRS_DESTBLEND] = D3DBLEND_ZERO;
  r[D3DRS_CULLMODE] = D3DCULL_CCW;
  r[D3DRS_ZFUNC] = D3DCMP_LESSEQUAL;
  r[D3DRS_ALPHAFUNC] = D3DCMP_ALWAYS;
  r[D3DRS_FOGEND] = Float(1.f);
  r[D3DRS_FOGDENSITY] = Float(1.f);
  r[D3DRS_STENCILFAIL] = r[D3DRS_STENCILZFAIL] = r[D3DRS_STENCILPASS] = D3DSTENCILOP_KEEP;
  r[D3DRS_STENCILFUNC] = D3DCMP_ALWAYS;
  r[D3DRS_STENCILMASK] = r[D3DRS_STENCILWRITEMASK] = 0xFFFFFFFFu;
  r[D3DRS_TEXTUREFACTOR] = 0xFFFFFFFFu;
  r[D3DRS_CLIPPING] = TRUE;
  r[D3DRS_LIGHTING] = TRUE;
  r[D3DRS_COLORVERTEX] = TRUE;
  r[D3DRS_LOCALVIEWER] = TRUE;
  r[D3DRS_DIFFUSEMATERIALSOURCE] = D3DMCS_COLOR1;
  r[D3DRS_SPECULARMATERIALSOURCE] = D3DMCS_COLOR2;
  r[D3DRS_AMBIENTMATERIALSOURCE] = D3DMCS_MATERIAL;
  r[D3DRS_EMISSIVEMATERIALSOURCE] = D3DMCS_MATERIAL;
  r[D3DRS_POINTSIZE] = Float(1.f);
  r[D3DRS_POINTSIZE_MIN] = Float(1.f);
  r[D3DRS_POINTSCALE_A] = Float(1.f);
  r[D3DRS_MULTISAMPLEANTIALIAS] = TRUE;
  r[D3DRS_MULTISAMPLEMASK] = 0xFFFFFFFFu;
  r[D3DRS_POINTSIZE_MAX] = Float(256.f);
  r[D3DRS_COLORWRITEENABLE] = r[D3DRS_COLORWRITEENABLE1] = r[D3DRS_COLORWRITEENABLE2] =
      r[D3DRS_COLORWRITEENABLE3] = 0xF;
  r[D3DRS_BLENDOP] = D3DBLENDOP_ADD;
  r[D3DRS_POSITIONDEGREE] = D3DDEGREE_CUBIC;
  r[D3DRS_NORMALDEGREE] = D3DDEGREE_LINEAR;
  r[D3DRS_MINTESSELLATIONLEVEL] = Float(1.f);
  r[D3DRS_MAXTESSELLATIONLEVEL] = Float(1.f);
  r[D3DRS_ADAPTIVETESS_Z] = Float(1.f);
  r[D3DRS_CCW_STENCILFAIL] = r[D3DRS_CCW_STENCILZFAIL] = r[D3DRS_CCW_STENCILPASS] = D3DSTENCILOP_KEEP;
  r[D3DRS_CCW_STENCILFUNC] = D3DCMP_ALWAYS;
  r[D3DRS_BLENDFACTOR] = 0xFFFFFFFFu;
  r[D3DRS_SRCBLENDALPHA] = D3DBLEND_ONE;
  r[D3DRS_DESTBLENDALPHA] = D3DBLEND_ZERO;
  r[D3DRS_BLENDOPALPHA] = D3DBLENDOP_ADD;

  for (int s = 0; s < kStages; ++s) {
    auto& t = stage[s];
    t.fill(0);
    // Only stage 0 works at the start: it modulates the texture with the current colour and takes
    // its alpha from the texture. Stage 1's D3DTOP_DISABLE ends the cascade, so the later stages
    // have no effect until it is enabled.
    t[D3DTSS_COLOROP] = s == 0 ? D3DTOP_MODULATE : D3DTOP_DISABLE;
    t[D3DTSS_COLORARG1] = D3DTA_TEXTURE;
    t[D3DTSS_COLORARG2] = D3DTA_CURRENT;
    t[D3DTSS_ALPHAOP] = s == 0 ? D3DTOP_SELECTARG1 : D3DTOP_DISABLE;
    t[D3DTSS_ALPHAARG1] = D3DTA_TEXTURE;
    t[D3DTSS_ALPHAARG2] = D3DTA_CURRENT;
    // Each stage reads the coordinate set of its own number, so this default cannot be shared
    // among stages.
    t[D3DTSS_TEXCOORDINDEX] = static_cast<DWORD>(s);
    t[D3DTSS_COLORARG0] = t[D3DTSS_ALPHAARG0] = t[D3DTSS_RESULTARG] = D3DTA_CURRENT;
  }
  for (auto& s : sampler) {
    s.fill(0);
    s[D3DSAMP_ADDRESSU] = s[D3DSAMP_ADDRESSV] = s[D3DSAMP_ADDRESSW] = D3DTADDRESS_WRAP;
    s[D3DSAMP_MAGFILTER] = s[D3DSAMP_MINFILTER] = D3DTEXF_POINT;
    s[D3DSAMP_MIPFILTER] = D3DTEXF_NONE;
    s[D3DSAMP_MAXANISOTROPY] = 1;
  }
  for (auto& w : world) w = Identity();
  view = projection = Identity();
  for (auto& t : texture) t = Identity();
  std::memset(clipPlanes, 0, sizeof clipPlanes);
  material = {};
  std::memset(vsConstF, 0, sizeof vsConstF);
  std::memset(vsConstI, 0, sizeof vsConstI);
  std::memset(vsConstB, 0, sizeof vsConstB);
  std::memset(psConstF, 0, sizeof psConstF);
  std::memset(psConstI, 0, sizeof psConstI);
  std::memset(psConstB, 0, sizeof psConstB);
  fvf = 0;
  // A frequency of 1 is plain, non-instanced reading; zero would not be the neutral value here.
  for (auto& f : streamFreq) f = 1;
}

// Maps Direct3D's sparse sampler numbers to consecutive slots: 0 to 15 stay as they are,
// D3DDMAPSAMPLER (256) becomes 16, and the four vertex samplers (257 to 260) become 17 to 20.
// Other numbers, such as 16 or 261, give -1, which a caller must check before indexing.
int D3D9State::SamplerSlot(DWORD s) {
  if (s < 16) return static_cast<int>(s);
  if (s >= D3DDMAPSAMPLER && s <= D3DVERTEXTEXTURESAMPLER3) return static_cast<int>(16 + s - D3DDMAPSAMPLER);
  return -1;
}

}  // namespace platform
