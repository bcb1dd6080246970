/*
 * Packs a shader's GLSL and its interface lists into a token stream framed like Direct3D 9 shader
 * code, and reads such streams back. The encoder writes the version, one comment token whose
 * payload is a tag and the text, and the end token; the decoder checks that frame before it parses
 * the text. The GLSL comes last in the text because it runs to the end without a length of its
 * own. ShaderTokenBytes measures a stream by the same framing.
 */
#include "Platform/D3D9ShaderCode.h"

#include <cstring>
#include <sstream>

namespace platform {

namespace {

constexpr DWORD kCommentOpcode = 0xFFFE;
constexpr DWORD kEndToken = 0x0000FFFF;
constexpr DWORD kTag = 'F' | ('B' << 8) | ('G' << 16) | ('L' << 24);

}  // namespace

std::vector<DWORD> EncodeShaderCode(const ShaderCode& c) {
  std::ostringstream o;
  o << "bank " << c.bank << '\n';
  for (const auto& a : c.attributes) o << "attribute " << int(a.usage) << ' ' << int(a.usageIndex) << ' ' << a.name << '\n';
  for (const auto& v : c.varyings) o << "varying " << v << '\n';
  for (const auto& s : c.samplers) o << "sampler " << s.unit << ' ' << s.name << '\n';
  o << "glsl\n" << c.glsl;
  std::string text = o.str();
  // A text of 7 bytes needs 2 words and one of 8 needs 3, so a NUL always fits; the tag adds one
  // more.
  size_t words = 1 + (text.size() + 4) / 4;  // tag, then the text with at least one NUL
  std::vector<DWORD> t(3 + words, 0);
  t[0] = c.version;
  t[1] = kCommentOpcode | static_cast<DWORD>(words << 16);
  t[2] = kTag;
  std::memcpy(&t[3], text.data(), text.size());
  t.back() = kEndToken;
  return t;
}

bool DecodeShaderCode(const DWORD* t, ShaderCode& c) {
  // The high word tells the stage: 0xFFFE for vertex, 0xFFFF for pixel shaders.
  if (!t || ((t[0] >> 16) != 0xFFFE && (t[0] >> 16) != 0xFFFF)) return false;
  if ((t[1] & 0xFFFF) != kCommentOpcode || t[2] != kTag) return false;
  size_t words = t[1] >> 16;
  // The tag and one text word are the least there can be, and the end token must follow the
  // payload directly.
  if (words < 2 || t[1 + words + 1] != kEndToken) return false;
  const char* text = reinterpret_cast<const char*>(&t[3]);
  // The length is bounded by the payload, so text without a NUL does not run on.
  std::istringstream in(std::string(text, strnlen(text, (words - 1) * 4)));
  c = ShaderCode{};
  c.version = t[0];
  std::string word;
  while (in >> word) {
    if (word == "bank") {
      in >> c.bank;
    } else if (word == "attribute") {
      int usage = 0, index = 0;
      ShaderAttribute a;
      in >> usage >> index >> a.name;
      a.usage = static_cast<BYTE>(usage);
      a.usageIndex = static_cast<BYTE>(index);
      c.attributes.push_back(a);
    } else if (word == "varying") {
      c.varyings.emplace_back();
      in >> c.varyings.back();
    } else if (word == "sampler") {
      ShaderSampler s;
      in >> s.unit >> s.name;
      c.samplers.push_back(s);
    } else if (word == "glsl") {
      // Drops the newline after the keyword, so the GLSL comes back byte for byte.
      in.get();
      std::ostringstream rest;
      rest << in.rdbuf();
      c.glsl = rest.str();
      return true;
    } else {
      return false;
    }
  }
  // Text without a glsl section fails, though c has been overwritten by then.
  return false;
}

UINT ShaderTokenBytes(const DWORD* t) {
  if (!t) return 0;
  size_t i = 1;
  // Comments are skipped by their length: with 5 payload words the end token is at index 7, which
  // gives 32 bytes.
  while (t[i] != kEndToken) {
    if ((t[i] & 0xFFFF) == kCommentOpcode) i += 1 + (t[i] >> 16);
    else return 0;  // only the layer's own form is read
  }
  return static_cast<UINT>((i + 1) * 4);
}

std::string VaryingName(BYTE usage, BYTE index) {
  switch (usage) {
    case D3DDECLUSAGE_COLOR: return index < 2 ? "v_color" + std::to_string(index) : "";
    case D3DDECLUSAGE_TEXCOORD: return index < 8 ? "v_tex" + std::to_string(index) : "";
    case D3DDECLUSAGE_FOG: return index == 0 ? "v_fog" : "";
    case D3DDECLUSAGE_PSIZE: return index == 0 ? "v_psize" : "";
  }
  return "";
}

}  // namespace platform
