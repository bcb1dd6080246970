// The OpenGL back end: one EGL context per device on the display system's EGL display (its
// windows' side in GLWindow.h), every render target an
// FBO attachment kept in the platform's top-down row order, back buffers shown by a flipping
// blit (with the gamma look-up and the device cursor) at Present.

#include "Adapter.h"
#include "Device.h"
#include "GLPrograms.h"
#include "GLWindow.h"
#include "PageStorage.h"
#include "Shaders.h"

#define GL_GLEXT_PROTOTYPES 1
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/glcorearb.h>

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <set>

namespace platform::d3d9 {
namespace {

EGLContext MakeContext() {
  Egl& e = EglDisplay();
  const EGLint attrs[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 3, EGL_CONTEXT_OPENGL_PROFILE_MASK,
                          EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
  return e.ok ? eglCreateContext(e.display, e.config, EGL_NO_CONTEXT, attrs) : EGL_NO_CONTEXT;
}

GLenum Primitive(D3DPRIMITIVETYPE t) {
  switch (t) {
    case D3DPT_POINTLIST: return GL_POINTS;
    case D3DPT_LINELIST: return GL_LINES;
    case D3DPT_LINESTRIP: return GL_LINE_STRIP;
    case D3DPT_TRIANGLELIST: return GL_TRIANGLES;
    case D3DPT_TRIANGLESTRIP: return GL_TRIANGLE_STRIP;
    case D3DPT_TRIANGLEFAN: return GL_TRIANGLE_FAN;
  }
  return GL_TRIANGLES;
}

GLenum Compare(DWORD f) {
  static const GLenum m[] = {GL_ALWAYS, GL_NEVER, GL_LESS, GL_EQUAL, GL_LEQUAL, GL_GREATER, GL_NOTEQUAL, GL_GEQUAL, GL_ALWAYS};
  return f <= 8 ? m[f] : GL_ALWAYS;
}

GLenum BlendFactor(DWORD b) {
  switch (b) {
    case D3DBLEND_ZERO: return GL_ZERO;
    case D3DBLEND_ONE: return GL_ONE;
    case D3DBLEND_SRCCOLOR: return GL_SRC_COLOR;
    case D3DBLEND_INVSRCCOLOR: return GL_ONE_MINUS_SRC_COLOR;
    case D3DBLEND_SRCALPHA: return GL_SRC_ALPHA;
    case D3DBLEND_INVSRCALPHA: return GL_ONE_MINUS_SRC_ALPHA;
    case D3DBLEND_DESTALPHA: return GL_DST_ALPHA;
    case D3DBLEND_INVDESTALPHA: return GL_ONE_MINUS_DST_ALPHA;
    case D3DBLEND_DESTCOLOR: return GL_DST_COLOR;
    case D3DBLEND_INVDESTCOLOR: return GL_ONE_MINUS_DST_COLOR;
    case D3DBLEND_SRCALPHASAT: return GL_SRC_ALPHA_SATURATE;
    case D3DBLEND_BLENDFACTOR: return GL_CONSTANT_COLOR;
    case D3DBLEND_INVBLENDFACTOR: return GL_ONE_MINUS_CONSTANT_COLOR;
  }
  return GL_ONE;
}

GLenum BlendOp(DWORD o) {
  switch (o) {
    case D3DBLENDOP_SUBTRACT: return GL_FUNC_SUBTRACT;
    case D3DBLENDOP_REVSUBTRACT: return GL_FUNC_REVERSE_SUBTRACT;
    case D3DBLENDOP_MIN: return GL_MIN;
    case D3DBLENDOP_MAX: return GL_MAX;
  }
  return GL_FUNC_ADD;
}

GLenum StencilOp(DWORD o) {
  static const GLenum m[] = {GL_KEEP, GL_KEEP, GL_ZERO, GL_REPLACE, GL_INCR, GL_DECR, GL_INVERT, GL_INCR_WRAP, GL_DECR_WRAP};
  return o <= 8 ? m[o] : GL_KEEP;
}

GLenum Address(DWORD a) {
  switch (a) {
    case D3DTADDRESS_MIRROR: return GL_MIRRORED_REPEAT;
    case D3DTADDRESS_MIRRORONCE: return GL_MIRROR_CLAMP_TO_EDGE;
    case D3DTADDRESS_CLAMP: return GL_CLAMP_TO_EDGE;
    case D3DTADDRESS_BORDER: return GL_CLAMP_TO_BORDER;
  }
  return GL_REPEAT;
}

void Color(D3DCOLOR c, float out[4]) {
  out[0] = ((c >> 16) & 255) / 255.f;
  out[1] = ((c >> 8) & 255) / 255.f;
  out[2] = (c & 255) / 255.f;
  out[3] = (c >> 24) / 255.f;
}

struct AttribFormat {
  GLint size;
  GLenum type;
  GLboolean normalized;
};

AttribFormat AttribOf(BYTE t) {
  switch (t) {
    case D3DDECLTYPE_FLOAT1: return {1, GL_FLOAT, GL_FALSE};
    case D3DDECLTYPE_FLOAT2: return {2, GL_FLOAT, GL_FALSE};
    case D3DDECLTYPE_FLOAT3: return {3, GL_FLOAT, GL_FALSE};
    case D3DDECLTYPE_FLOAT4: return {4, GL_FLOAT, GL_FALSE};
    case D3DDECLTYPE_D3DCOLOR: return {GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE};
    case D3DDECLTYPE_UBYTE4: return {4, GL_UNSIGNED_BYTE, GL_FALSE};
    case D3DDECLTYPE_SHORT2: return {2, GL_SHORT, GL_FALSE};
    case D3DDECLTYPE_SHORT4: return {4, GL_SHORT, GL_FALSE};
    case D3DDECLTYPE_UBYTE4N: return {4, GL_UNSIGNED_BYTE, GL_TRUE};
    case D3DDECLTYPE_SHORT2N: return {2, GL_SHORT, GL_TRUE};
    case D3DDECLTYPE_SHORT4N: return {4, GL_SHORT, GL_TRUE};
    case D3DDECLTYPE_USHORT2N: return {2, GL_UNSIGNED_SHORT, GL_TRUE};
    case D3DDECLTYPE_USHORT4N: return {4, GL_UNSIGNED_SHORT, GL_TRUE};
    case D3DDECLTYPE_UDEC3: return {4, GL_UNSIGNED_INT_2_10_10_10_REV, GL_FALSE};
    case D3DDECLTYPE_DEC3N: return {4, GL_INT_2_10_10_10_REV, GL_TRUE};
    case D3DDECLTYPE_FLOAT16_2: return {2, GL_HALF_FLOAT, GL_FALSE};
    case D3DDECLTYPE_FLOAT16_4: return {4, GL_HALF_FLOAT, GL_FALSE};
  }
  return {4, GL_FLOAT, GL_FALSE};
}

const char* kBlitVertex =
    "#version 330 core\nuniform vec4 u_rect; uniform vec4 u_uv; out vec2 v_uv;\n"
    "void main() { vec2 c = vec2(gl_VertexID & 1, gl_VertexID >> 1);\n"
    "  v_uv = u_uv.xy + c * u_uv.zw; gl_Position = vec4(u_rect.xy + c * u_rect.zw, 0.0, 1.0); }\n";
const char* kBlitFragment =
    "#version 330 core\nuniform sampler2D u_tex; uniform sampler2D u_lut; uniform int u_mode; in vec2 v_uv;\n"
    "out vec4 o_color;\nvoid main() { vec4 c = texture(u_tex, v_uv);\n"
    "  if (u_mode == 1) c = vec4(texture(u_lut, vec2(c.r * 255.0 / 256.0 + 0.5 / 256.0, 0.5)).r,\n"
    "    texture(u_lut, vec2(c.g * 255.0 / 256.0 + 0.5 / 256.0, 0.5)).g,\n"
    "    texture(u_lut, vec2(c.b * 255.0 / 256.0 + 0.5 / 256.0, 0.5)).b, 1.0);\n"
    "  o_color = c; }\n";

constexpr int kPixelSamplers = 16;
constexpr int kScratchUnit = kPixelSamplers;  // texture work outside drawing binds here

class GLBackend final : public Backend {
 public:
  explicit GLBackend(Device& device) : m_device(device) {}
  bool Start() {
    m_context = MakeContext();
    if (m_context == EGL_NO_CONTEXT) return false;
    m_pbuffer = MakeScratchSurface();
    MakeCurrent(m_pbuffer);
    CreateObjects();
    glFrontFace(GL_CCW);  // top-down rows turn D3D's clockwise front faces into GL's CCW
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glEnable(GL_TEXTURE_CUBE_MAP_SEAMLESS);
    glProvokingVertex(GL_FIRST_VERTEX_CONVENTION);  // flat shading takes the first vertex's colours
    return true;
  }

  void CreateObjects() {
    glGenVertexArrays(1, &m_vao);
    glBindVertexArray(m_vao);
    glGenFramebuffers(1, &m_drawFbo);
    glGenFramebuffers(1, &m_readFbo);
    glGenFramebuffers(1, &m_tempFbo);
    glGenBuffers(1, &m_upVertices);
    glGenBuffers(1, &m_upIndices);
    glGenSamplers(16, m_samplers);
    for (int i = 0; i < 16; ++i) glBindSampler(i, m_samplers[i]);
    m_blit = LinkProgram(kBlitVertex, kBlitFragment);
    glUseProgram(m_blit);
    glUniform1i(glGetUniformLocation(m_blit, "u_tex"), 0);
    glUniform1i(glGetUniformLocation(m_blit, "u_lut"), 1);
    m_blitMode = glGetUniformLocation(m_blit, "u_mode");
    m_blitRect = glGetUniformLocation(m_blit, "u_rect");
    m_blitUv = glGetUniformLocation(m_blit, "u_uv");
    glGenTextures(1, &m_lut);
    glGenTextures(1, &m_cursor);
    m_lutLoaded = false;
    m_cursorLoaded.clear();
  }

  void DeleteObjects() {
    glDeleteVertexArrays(1, &m_vao);
    GLuint fbos[] = {m_drawFbo, m_readFbo, m_tempFbo, m_resolveFbo, m_cropFbo};
    glDeleteFramebuffers(5, fbos);
    GLuint buffers[] = {m_upVertices, m_upIndices};
    glDeleteBuffers(2, buffers);
    glDeleteSamplers(16, m_samplers);
    glDeleteProgram(m_blit);
    GLuint textures[] = {m_lut, m_cursor, m_resolve, m_crop};
    glDeleteTextures(4, textures);
    m_resolveFbo = m_resolve = 0;
    m_resolveW = m_resolveH = 0;
    m_cropFbo = m_crop = 0;
    m_cropW = m_cropH = 0;
    m_programs.Clear();
  }

  SIZE ClientSize(HWND window) override { return WindowClientSize(window); }

  bool CreateSwapChain(SwapChain& chain) override {
    std::unique_ptr<GLWindow> window = MakeGLWindow(chain.window);
    if (!window) return false;
    chain.eglSurface = window->Surface();
    chain.hidden = !window->Wanted();
    m_windows[&chain] = std::move(window);
    m_chainsMade.insert(&chain);
    MakeCurrent(m_pbuffer);
    CreateSurface(*chain.backBuffer);
    glGenTextures(1, &chain.glFront);
    BindScratch(GL_TEXTURE_2D, chain.glFront);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, chain.params.BackBufferWidth, chain.params.BackBufferHeight, 0, GL_BGRA,
                 GL_UNSIGNED_BYTE, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    return true;
  }

  void DestroySwapChain(SwapChain& chain) override {
    m_chainsMade.erase(&chain);
    if (chain.eglSurface) {
      MakeCurrent(m_pbuffer);
      m_windows.erase(&chain);
      chain.eglSurface = nullptr;
    }
    if (chain.glFront) glDeleteTextures(1, &chain.glFront);
    chain.glFront = 0;
  }

  HRESULT Present(SwapChain& chain, const RECT* source, const RECT* dest) override {
    // A frame nobody can see is neither drawn nor shown; the next one is, once the window shows
    // again or this frame read results back (so that the next answers from a drawn frame).
    GLWindow& window = *m_windows.at(&chain);
    const bool dropped = chain.hidden;
    chain.hidden = !window.Wanted() && !chain.readBack;
    chain.readBack = false;
    ++m_frame;
    if (dropped) return D3D_OK;
    Surface& back = *chain.backBuffer;
    GLint w = back.desc.Width, h = back.desc.Height;
    // The last frame is kept (for GetFrontBufferData) with the cursor drawn into it.
    AttachTexture(m_tempFbo, GL_TEXTURE_2D, chain.glFront, 0);
    BindRead(back);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, m_tempFbo);
    glDisable(GL_SCISSOR_TEST);
    glBlitFramebuffer(0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    DrawCursor(chain);
    RECT src = source ? *source : RECT{0, 0, w, h};
    SIZE win = window.ClientSize();
    RECT dst = dest ? *dest : RECT{0, 0, win.cx, win.cy};
    MakeCurrent(static_cast<EGLSurface>(chain.eglSurface));
    eglSwapInterval(EglDisplay().display, chain.params.PresentationInterval == D3DPRESENT_INTERVAL_IMMEDIATE ? 0 : 1);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    ResetState();
    glViewport(0, 0, win.cx, win.cy);
    bool identity = true;
    for (int i = 0; i < 256 && identity; ++i)
      identity = chain.gamma.red[i] == i * 257 && chain.gamma.green[i] == i * 257 && chain.gamma.blue[i] == i * 257;
    auto whole = [](const RECT& r, LONG cx, LONG cy) { return r.left == 0 && r.top == 0 && r.right == cx && r.bottom == cy; };
    if (identity && win.cx == w && win.cy == h && whole(src, w, h) && whole(dst, w, h)) {
      // Pixel for pixel without gamma nothing needs sampling: a turned-over copy costs a
      // software rasteriser far less than the blit program.
      glBindFramebuffer(GL_READ_FRAMEBUFFER, m_tempFbo);
      glBlitFramebuffer(0, 0, w, h, 0, h, w, 0, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    } else {
      // Window rows run bottom-up: the destination is turned over.
      float x0 = 2.f * dst.left / win.cx - 1, x1 = 2.f * dst.right / win.cx - 1;
      float y0 = 1 - 2.f * dst.top / win.cy, y1 = 1 - 2.f * dst.bottom / win.cy;
      glUseProgram(m_blit);
      glActiveTexture(GL_TEXTURE1);
      glBindTexture(GL_TEXTURE_2D, m_lut);
      if (!identity && (!m_lutLoaded || std::memcmp(&m_lutRamp, &chain.gamma, sizeof m_lutRamp) != 0)) {
        std::vector<WORD> lut(256 * 3);
        for (int i = 0; i < 256; ++i)
          lut[i * 3] = chain.gamma.red[i], lut[i * 3 + 1] = chain.gamma.green[i], lut[i * 3 + 2] = chain.gamma.blue[i];
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB16, 256, 1, 0, GL_RGB, GL_UNSIGNED_SHORT, lut.data());
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
        m_lutRamp = chain.gamma;
        m_lutLoaded = true;
      }
      glBindSampler(1, 0);
      glActiveTexture(GL_TEXTURE0);
      glBindSampler(0, 0);
      glBindTexture(GL_TEXTURE_2D, chain.glFront);
      glUniform1i(m_blitMode, identity ? 0 : 1);
      glUniform4f(m_blitRect, x0, y0, x1 - x0, y1 - y0);
      glUniform4f(m_blitUv, float(src.left) / w, float(src.top) / h, float(src.right - src.left) / w,
                  float(src.bottom - src.top) / h);
      glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
      glBindSampler(0, m_samplers[0]);
      glBindSampler(1, m_samplers[1]);
      // The frame and the gamma table took units 0 and 1: a texture still set there must be bound again.
      m_boundTextures[0] = m_boundTextures[1] = 0;
    }
    window.BeforeSwap();
    eglSwapBuffers(EglDisplay().display, static_cast<EGLSurface>(chain.eglSurface));
    m_dirty = true;
    return D3D_OK;
  }

  HRESULT ReadFrontBuffer(SwapChain& chain, Surface& dest, const RECT& screen) override {
    chain.readBack = true;
    std::fill(dest.bits.begin(), dest.bits.end(), 0);
    if (!chain.presented) return D3D_OK;
    UINT w = chain.params.BackBufferWidth, h = chain.params.BackBufferHeight;
    std::vector<std::uint8_t> frame(static_cast<size_t>(w) * h * 4);
    AttachTexture(m_tempFbo, GL_TEXTURE_2D, chain.glFront, 0);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, m_tempFbo);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glReadPixels(0, 0, w, h, GL_BGRA, GL_UNSIGNED_BYTE, frame.data());
    // The picture sits where the window is on the screen, windowed or not.
    GLWindow& window = *m_windows.at(&chain);
    const POINT at = window.ScreenOrigin();
    const int ox = at.x - screen.left, oy = at.y - screen.top;
    SIZE win = window.ClientSize();
    for (UINT y = 0; y < dest.desc.Height; ++y)
      for (UINT x = 0; x < dest.desc.Width; ++x) {
        int wx = static_cast<int>(x) - ox, wy = static_cast<int>(y) - oy;
        if (wx < 0 || wy < 0 || wx >= win.cx || wy >= win.cy) continue;
        UINT sx = static_cast<UINT>(wx) * w / win.cx, sy = static_cast<UINT>(wy) * h / win.cy;
        std::uint8_t* o = dest.bits.data() + y * dest.pitch + x * 4;
        std::memcpy(o, &frame[(static_cast<size_t>(sy) * w + sx) * 4], 4);
        o[3] = 255;
      }
    return D3D_OK;
  }

  void CreateSurface(Surface& s) override {
    const FormatInfo& f = *s.info;
    MakeCurrentIfNone();
    if (s.desc.MultiSampleType != D3DMULTISAMPLE_NONE || f.depth) {
      glGenRenderbuffers(1, &s.glRenderbuffer);
      glBindRenderbuffer(GL_RENDERBUFFER, s.glRenderbuffer);
      GLsizei samples = s.desc.MultiSampleType == D3DMULTISAMPLE_NONMASKABLE ? 4 : static_cast<GLsizei>(s.desc.MultiSampleType);
      glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, f.glInternal, s.desc.Width, s.desc.Height);
      return;
    }
    glGenTextures(1, &s.glTexture);
    BindScratch(GL_TEXTURE_2D, s.glTexture);
    glTexImage2D(GL_TEXTURE_2D, 0, f.glInternal, s.desc.Width, s.desc.Height, 0, f.glFormat ? f.glFormat : GL_RGBA,
                 f.glType ? f.glType : GL_UNSIGNED_BYTE, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
  }

  void CreateTexture(TextureData& t) override {
    MakeCurrentIfNone();
    glGenTextures(1, &t.gl);
    GLenum target = t.IsCube() ? GL_TEXTURE_CUBE_MAP : GL_TEXTURE_2D;
    BindScratch(target, t.gl);
    const FormatInfo& f = *t.surfaces[0]->info;
    glTexParameteri(target, GL_TEXTURE_MAX_LEVEL, static_cast<GLint>(t.levels - 1));
    if (f.swizzle[0] || f.swizzle[3]) {  // GL_ZERO is 0: A8 swizzles to (0, 0, 0, R)
      GLint sw[4] = {f.swizzle[0], f.swizzle[1], f.swizzle[2], f.swizzle[3]};
      glTexParameteriv(target, GL_TEXTURE_SWIZZLE_RGBA, sw);
    }
    for (Surface* s : t.surfaces) {
      s->glTexture = t.gl;
      s->changed = true;
      if (f.compressed) continue;  // compressed levels are made by their first upload
      GLenum face = t.IsCube() ? GL_TEXTURE_CUBE_MAP_POSITIVE_X + s->face : GL_TEXTURE_2D;
      glTexImage2D(face, s->level, f.glInternal, s->desc.Width, s->desc.Height, 0, f.glFormat ? f.glFormat : GL_RGBA,
                   f.glType ? f.glType : GL_UNSIGNED_BYTE, nullptr);
    }
    t.dirty = !(t.usage & D3DUSAGE_RENDERTARGET);
  }

  void Destroy(Surface& s) override {
    if (s.glRenderbuffer) glDeleteRenderbuffers(1, &s.glRenderbuffer);
    if (s.glTexture && !s.texture) glDeleteTextures(1, &s.glTexture);
    s.glRenderbuffer = s.glTexture = 0;
    m_attached = false;
  }
  void Destroy(TextureData& t) override {
    // A unit keeps no deleted texture, and the name may come back for another.
    for (GLuint& bound : m_boundTextures)
      if (bound == t.gl) bound = 0;
    if (t.gl) glDeleteTextures(1, &t.gl);
    t.gl = 0;
    m_attached = false;
  }
  void Destroy(BufferData& b) override {
    if (b.gl && b.gl == m_elementBuffer) m_elementBuffer = 0;
    if (b.gl) glDeleteBuffers(1, &b.gl);
    b.gl = 0;
    m_streamsApplied = false;
  }
  void Destroy(Query& q) override {
    if (q.begun && q.type == D3DQUERYTYPE_OCCLUSION) m_openQueries = std::max(0, m_openQueries - 1);
    if (q.gl && q.type == D3DQUERYTYPE_OCCLUSION) glDeleteQueries(1, &q.gl);
    if (q.fence) glDeleteSync(static_cast<GLsync>(q.fence));
  }

  void UpdateBuffer(BufferData& b, UINT offset, UINT size, bool discard) override {
    MakeCurrentIfNone();  // an unlock may come while another device's context is current
    GLenum target = GL_ARRAY_BUFFER;
    const UINT end = offset + size;
    if (!b.gl) {
      glGenBuffers(1, &b.gl);
      glBindBuffer(target, b.gl);
      // Drawn before any write, a buffer gets its whole length: a draw never reads past GL's storage.
      b.glLength = WriteOnlyDynamic(b) && size ? end : b.length;
      glBufferData(target, b.glLength, b.bits.data(), (b.usage & D3DUSAGE_DYNAMIC) ? GL_STREAM_DRAW : GL_STATIC_DRAW);
      m_bufferBytes += b.glLength;
      m_streamsApplied = false;
      DropCopy(b);
      return;
    }
    glBindBuffer(target, b.gl);
    m_bufferBytes += size;
    if (!size) return;
    if (end > b.glLength) {
      // Doubling keeps a filling buffer from growing at every lock. A discard needs none of the
      // old bytes; any other lock read them all back first, so the copy holds the new storage whole.
      b.glLength = std::min(b.length, std::max(end, 2 * b.glLength));
      glBufferData(target, b.glLength, discard ? nullptr : b.bits.data(), GL_STREAM_DRAW);
      if (discard) glBufferSubData(target, offset, size, b.bits.data() + offset);
      return DropCopy(b);
    }
    // A discard maps the range with the whole buffer invalidated: the driver renames the storage
    // or has nothing to wait for, without the fresh storage of glBufferData, which llvmpipe
    // clears whole. What lies outside the range is undefined, as a discard leaves it.
    if (discard) {
      if (void* p = glMapBufferRange(target, offset, size, GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_BUFFER_BIT)) {
        std::memcpy(p, b.bits.data() + offset, size);
        if (glUnmapBuffer(target)) return DropCopy(b);
      }
      glBufferData(target, b.glLength, nullptr, GL_STREAM_DRAW);
    }
    glBufferSubData(target, offset, size, b.bits.data() + offset);
    DropCopy(b);
  }

  static bool WriteOnlyDynamic(const BufferData& b) {
    return (b.usage & D3DUSAGE_DYNAMIC) && (b.usage & D3DUSAGE_WRITEONLY);
  }
  // A static buffer is seldom locked again once written: GL alone holds it, and a lock or a loss
  // reads it back. A write-only dynamic one is never read: its next discard starts afresh.
  static void DropCopy(BufferData& b) {
    if ((!(b.usage & D3DUSAGE_DYNAMIC) || WriteOnlyDynamic(b)) && (b.pool == D3DPOOL_MANAGED || b.pool == D3DPOOL_DEFAULT))
      ZeroedBytes().swap(b.bits);
  }

  void* MapBuffer(BufferData& b, UINT offset, UINT size, bool readOnly) override {
    if (!b.gl || offset + size > b.glLength) return nullptr;
    MakeCurrentIfNone();
    glBindBuffer(GL_ARRAY_BUFFER, b.gl);
    void* p = glMapBufferRange(GL_ARRAY_BUFFER, offset, size, GL_MAP_READ_BIT | (readOnly ? 0 : GL_MAP_WRITE_BIT));
    if (p && !readOnly) m_bufferBytes += size;
    return p;
  }

  void UnmapBuffer(BufferData& b) override {
    MakeCurrentIfNone();
    glBindBuffer(GL_ARRAY_BUFFER, b.gl);
    glUnmapBuffer(GL_ARRAY_BUFFER);
  }

  void ReadBuffer(BufferData& b) override {
    b.bits.resize(b.length);
    if (!b.gl) return;
    MakeCurrentIfNone();
    glBindBuffer(GL_ARRAY_BUFFER, b.gl);
    glGetBufferSubData(GL_ARRAY_BUFFER, 0, b.glLength, b.bits.data());
  }

  void Clear(const std::vector<RECT>& rects, DWORD flags, D3DCOLOR color, float z, DWORD stencil) override {
    // A clear that writes every channel the format holds replaces the whole target.
    if (Surface* t = m_device.m_targets[0];
        t && !t->chain && (flags & D3DCLEAR_TARGET) &&
        (m_device.m_state.render[D3DRS_COLORWRITEENABLE] & StoredChannels(*t->info)) == StoredChannels(*t->info) &&
        rects.size() == 1 && rects[0].left == 0 && rects[0].top == 0 &&
        rects[0].right == static_cast<LONG>(t->desc.Width) && rects[0].bottom == static_cast<LONG>(t->desc.Height))
      ClearedWhole(*t);
    if (DrawsUnseen()) return;
    BindTargets();
    float c[4];
    Color(color, c);
    DWORD mask = m_device.m_state.render[D3DRS_COLORWRITEENABLE];  // a clear writes only the enabled channels
    glColorMask(mask & 1, (mask >> 1) & 1, (mask >> 2) & 1, (mask >> 3) & 1);
    glDepthMask(GL_TRUE);
    glStencilMask(0xFF);
    glClearColor(c[0], c[1], c[2], c[3]);
    glClearDepth(z);
    glClearStencil(static_cast<GLint>(stencil));
    GLbitfield bits = ((flags & D3DCLEAR_TARGET) ? GL_COLOR_BUFFER_BIT : 0) |
                      ((flags & D3DCLEAR_ZBUFFER) ? GL_DEPTH_BUFFER_BIT : 0) |
                      ((flags & D3DCLEAR_STENCIL) ? GL_STENCIL_BUFFER_BIT : 0);
    glEnable(GL_SCISSOR_TEST);
    for (const RECT& r : rects) {
      glScissor(r.left, r.top, r.right - r.left, r.bottom - r.top);
      glClear(bits);
    }
    m_dirty = true;
  }

  void Draw(const DrawCall& call) override {
    const bool unseen = DrawsUnseen();
    const std::uint32_t reads = SampledSlots();
    for (std::uint32_t slots = m_device.m_textureSlots & reads; slots; slots &= slots - 1)
      if (TextureData& t = *m_device.m_textureData[std::countr_zero(slots)]; t.usage & D3DUSAGE_RENDERTARGET)
        for (Surface* s : t.surfaces) Read(*s, unseen);
    if (unseen) {
      // The decode rule counts what would have been drawn, so that textures fare as in a seen frame.
      for (std::uint32_t slots = m_device.m_textureSlots & reads; slots; slots &= slots - 1)
        CountDrawn(*m_device.m_textureData[std::countr_zero(slots)], call.primitives);
      return;
    }
    BindTargets();
    if (m_dirty) Forget();
    DirtyStates& d = m_device.m_dirty;
    const D3D9State& st = m_device.m_state;
    std::uint32_t singleLevel = 0;
    const std::uint32_t sampled = SampledSlots();
    for (std::uint32_t slots = m_device.m_textureSlots; slots; slots &= slots - 1) {
      int s = std::countr_zero(slots);
      TextureData& t = *m_device.m_textureData[s];
      if (sampled & 1u << s) CountDrawn(t, call.primitives);
      if (t.dirty || m_boundTextures[s] != t.gl) BindTexture(s, t);
      if (t.levels == 1) singleLevel |= 1u << s;
    }
    if (d.flags & (DirtyStates::kProgram | DirtyStates::kLighting)) TakeLights();
    if (d.flags & DirtyStates::kProgram) Choose(*call.elements);
    GLuint name = m_shader ? m_shader->name : m_fixed ? m_fixed->name : 0;
    if (!name) return;
    if (name != m_program) glUseProgram(m_program = name);
    // Uniforms live in each program: one that last drew with other values takes all of them.
    bool fresh = name != m_uniformsOf;
    m_uniformsOf = name;
    unsigned clip;
    if (m_shader) {
      m_lastDraw = {name, m_shader->vertexBank, m_shader->vertexBankSize};
      ShaderProgramCache::Upload(*m_shader, st, d, fresh);
      if (m_shader->fixedBank >= 0) UploadBank(m_shader->fixedBank, fresh);
      clip = m_shader->planes >= 0 ? st.render[D3DRS_CLIPPLANEENABLE] & 63 : 0;
    } else {
      m_lastDraw = {name, m_fixed->bank, kBankSize};
      UploadBank(m_fixed->bank, fresh);
      clip = m_key.clipPlanes;
    }
    if (clip != m_gl.clipDistances) {
      for (int i = 0; i < 6; ++i) (clip & (1u << i) ? glEnable : glDisable)(GL_CLIP_DISTANCE0 + i);
      m_gl.clipDistances = clip;
    }
    ApplyRenderStates(d.flags);
    ApplySamplers(singleLevel);
    ApplyStreams(call);
    d.flags = 0;
    d.ConstantsSent();
    GLenum mode = Primitive(call.primitive);
    if (m_countDraws) {
      ++m_drawCounts.draws;
      if (call.primitive >= D3DPT_TRIANGLELIST) m_drawCounts.triangles += call.primitives;
    }
    switch (call.kind) {
      case DrawCall::Arrays:
        glDrawArrays(mode, static_cast<GLint>(call.start), static_cast<GLsizei>(call.vertexCount));
        break;
      case DrawCall::Indexed: {
        IndexBuffer& ib = *m_device.m_indices;
        if (!ib.gl) UpdateBuffer(ib, 0, 0, false);
        if (ib.gl != m_elementBuffer) glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m_elementBuffer = ib.gl);
        bool wide = call.indexFormat == D3DFMT_INDEX32;
        glDrawElementsBaseVertex(mode, static_cast<GLsizei>(call.vertexCount), wide ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT,
                                 reinterpret_cast<void*>(static_cast<uintptr_t>(call.start) * (wide ? 4 : 2)),
                                 call.baseVertex);
        break;
      }
      case DrawCall::ArraysUP:
        glDrawArrays(mode, 0, static_cast<GLsizei>(call.vertexCount));
        break;
      case DrawCall::IndexedUP: {
        bool wide = call.indexFormat == D3DFMT_INDEX32;
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m_elementBuffer = m_upIndices);
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(call.vertexCount) * (wide ? 4 : 2), call.indices,
                     GL_STREAM_DRAW);
        glDrawElements(mode, static_cast<GLsizei>(call.vertexCount), wide ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT, nullptr);
        break;
      }
    }
  }

  HRESULT ReadSurface(Surface& source, Surface& dest) override {
    if (source.chain) source.chain->readBack = true;
    Read(source, false);
    const FormatInfo& f = *source.info;
    if (!f.glFormat) return D3DERR_INVALIDCALL;
    BindRead(source);
    glPixelStorei(GL_PACK_ROW_LENGTH, static_cast<GLint>(dest.pitch / f.blockBytes));
    glReadPixels(0, 0, source.desc.Width, source.desc.Height, f.glFormat, f.glType, dest.bits.data());
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    return D3D_OK;
  }

  HRESULT Stretch(Surface& src, const RECT& s, Surface& dst, const RECT& d, bool linear) override {
    if (src.chain) src.chain->readBack = true;
    const bool unseen = Drop(dst);
    Read(src, unseen);
    if (unseen) return D3D_OK;
    const bool filtered = linear && !src.info->depth;
    const GLint sw = s.right - s.left, sh = s.bottom - s.top;
    // A filtered blit reads texels beyond the rectangle's edges: a part of the surface is copied
    // alone first, so that its own edges are the texture's.
    const bool part = filtered && (sw != d.right - d.left || sh != d.bottom - d.top) &&
                      (s.left || s.top || sw != static_cast<GLint>(src.desc.Width) ||
                       sh != static_cast<GLint>(src.desc.Height));
    if (part) PrepareCrop(*src.info, sw, sh);
    AttachSurface(m_tempFbo, dst);  // binds both targets, so the source is bound after it
    BindRead(src);
    glDisable(GL_SCISSOR_TEST);
    RECT from = s;
    if (part) {
      glBindFramebuffer(GL_DRAW_FRAMEBUFFER, m_cropFbo);
      glBlitFramebuffer(s.left, s.top, s.right, s.bottom, 0, 0, sw, sh, GL_COLOR_BUFFER_BIT, GL_NEAREST);
      glBindFramebuffer(GL_READ_FRAMEBUFFER, m_cropFbo);
      from = {0, 0, sw, sh};
    }
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, m_tempFbo);
    GLbitfield mask = src.info->depth ? GL_DEPTH_BUFFER_BIT | (src.info->stencil ? GL_STENCIL_BUFFER_BIT : 0)
                                      : GL_COLOR_BUFFER_BIT;
    glBlitFramebuffer(from.left, from.top, from.right, from.bottom, d.left, d.top, d.right, d.bottom, mask,
                      filtered ? GL_LINEAR : GL_NEAREST);
    if (dst.texture && (dst.texture->usage & D3DUSAGE_AUTOGENMIPMAP)) GenerateMips(*dst.texture);
    m_dirty = true;
    return D3D_OK;
  }

  HRESULT Fill(Surface& surface, const RECT& rect, D3DCOLOR color) override {
    if (surface.CpuOwned() && surface.texture) return D3DERR_INVALIDCALL;  // not a render target
    if (!surface.chain && rect.left == 0 && rect.top == 0 && rect.right == static_cast<LONG>(surface.desc.Width) &&
        rect.bottom == static_cast<LONG>(surface.desc.Height))
      ClearedWhole(surface);
    if (Drop(surface)) return D3D_OK;
    AttachSurface(m_tempFbo, surface);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, m_tempFbo);
    float c[4];
    Color(color, c);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glEnable(GL_SCISSOR_TEST);
    glScissor(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
    glClearColor(c[0], c[1], c[2], c[3]);
    glClear(GL_COLOR_BUFFER_BIT);
    m_dirty = true;
    return D3D_OK;
  }

  HRESULT Write(Surface& dest, const RECT& rect, const std::uint8_t* bits, UINT pitch) override {
    const FormatInfo& f = *dest.info;
    if (!dest.glTexture || !f.glFormat || f.compressed) return D3DERR_INVALIDCALL;
    GLenum target = dest.texture && dest.texture->IsCube() ? GL_TEXTURE_CUBE_MAP_POSITIVE_X + dest.face : GL_TEXTURE_2D;
    BindScratch(dest.texture && dest.texture->IsCube() ? GL_TEXTURE_CUBE_MAP : GL_TEXTURE_2D, dest.glTexture);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(pitch / f.blockBytes));
    glTexSubImage2D(target, dest.level, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, f.glFormat,
                    f.glType, bits);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    return D3D_OK;
  }

  void Issue(Query& q, DWORD flags) override {
    if (q.type == D3DQUERYTYPE_OCCLUSION) {
      if (!q.gl) glGenQueries(1, &q.gl);
      if (flags & D3DISSUE_BEGIN) {
        glBeginQuery(GL_SAMPLES_PASSED, q.gl);
        ++m_openQueries;
        for (SwapChain* c : m_chainsMade) c->readBack = true;
      }
      if ((flags & D3DISSUE_END) && q.begun) {
        glEndQuery(GL_SAMPLES_PASSED);
        m_openQueries = std::max(0, m_openQueries - 1);
      }
    } else if (flags & D3DISSUE_END) {
      if (q.fence) glDeleteSync(static_cast<GLsync>(q.fence));
      q.fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    }
  }

  HRESULT Result(Query& q, DWORD* value, bool flush) override {
    if (flush) glFlush();
    if (q.type == D3DQUERYTYPE_OCCLUSION) {
      GLuint ready = 0;
      glGetQueryObjectuiv(q.gl, GL_QUERY_RESULT_AVAILABLE, &ready);
      if (!ready) return S_FALSE;
      GLuint samples = 0;
      glGetQueryObjectuiv(q.gl, GL_QUERY_RESULT, &samples);
      *value = q.samples = samples;
      return S_OK;
    }
    GLenum r = glClientWaitSync(static_cast<GLsync>(q.fence), 0, 0);
    if (r == GL_TIMEOUT_EXPIRED) return S_FALSE;
    *value = TRUE;
    return S_OK;
  }

  void Restart(const std::vector<TextureData*>& textures, const std::vector<BufferData*>& buffers) override {
    MakeCurrent(m_pbuffer);
    // Restored from their CPU copies, so these must be whole.
    for (BufferData* b : buffers)
      if (b->bits.size() != b->length) ReadBuffer(*b);
    for (TextureData* t : textures)
      for (Surface* s : t->surfaces)
        if (s->bits.empty() && s->CpuOwned()) ReadLevel(*s);
    ReportPrograms();
    DeleteObjects();
    CreateObjects();
    for (TextureData* t : textures) {
      Destroy(*t);
      CreateTexture(*t);  // marks the texture for upload from its CPU copy at its next use
    }
    for (BufferData* b : buffers) Destroy(*b);  // made again from the CPU copy at the next draw
    m_attached = m_streamsApplied = m_drawBound = false;
    m_dirty = true;
    m_program = m_uniformsOf = m_elementBuffer = 0;
    m_enabledAttribs = 0;
    m_fixed = nullptr;
    m_shader = nullptr;
    m_device.m_dirty = DirtyStates{};
    std::fill(std::begin(m_boundTextures), std::end(m_boundTextures), 0u);
    for (auto& a : m_appliedSamplers) a.fill(0xFFFFFFFFu);
  }

  bool TargetsOnCpu() const override { return false; }

  void DebugGroup(const std::string* name) override {
    MakeCurrentIfNone();
    if (m_timeGroups) TimeGroup(name);
    if (m_debugGroups < 0) {
      m_debugGroups = 0;
      GLint count = 0;
      glGetIntegerv(GL_NUM_EXTENSIONS, &count);
      for (GLint i = 0; i < count; ++i)
        if (std::strcmp(reinterpret_cast<const char*>(glGetStringi(GL_EXTENSIONS, static_cast<GLuint>(i))), "GL_KHR_debug") == 0)
          m_debugGroups = 1;
    }
    if (!m_debugGroups) return;
    if (name) glPushDebugGroup(GL_DEBUG_SOURCE_APPLICATION, 0, static_cast<GLsizei>(name->size()), name->c_str());
    else glPopDebugGroup();
  }

  // Waits for the GL work so far, then opens the group's clock or adds its time to its name.
  void TimeGroup(const std::string* name) {
    glFinish();
    const double now = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    timespec cpu{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu);
    const double cpuNow = static_cast<double>(cpu.tv_sec) + cpu.tv_nsec * 1e-9;
    if (name) {
      m_openGroups.push_back({*name, now, cpuNow});
    } else if (!m_openGroups.empty()) {
      const OpenGroup& open = m_openGroups.back();
      GLEventTime& t = m_groupTimes[open.name];
      t.seconds += now - open.start;
      t.cpuSeconds += cpuNow - open.cpuStart;
      ++t.count;
      m_openGroups.pop_back();
    }
  }

  // Starts or stops the counts; stopping adds what the fragment query counted (it waits for it).
  void CountDraws(bool on) {
    if (on == m_countDraws) return;
    MakeCurrentIfNone();
    m_countDraws = on;
    if (m_pipelineStats < 0) {
      m_pipelineStats = 0;
      GLint count = 0;
      glGetIntegerv(GL_NUM_EXTENSIONS, &count);
      for (GLint i = 0; i < count; ++i)
        if (std::strcmp(reinterpret_cast<const char*>(glGetStringi(GL_EXTENSIONS, static_cast<GLuint>(i))),
                        "GL_ARB_pipeline_statistics_query") == 0)
          m_pipelineStats = 1;
      if (m_pipelineStats) {
        glGenQueries(1, &m_fragmentQuery);
        m_drawCounts.fragments = 0;
      }
    }
    if (!m_pipelineStats) return;
    if (on) {
      glBeginQuery(GL_FRAGMENT_SHADER_INVOCATIONS_ARB, m_fragmentQuery);
      return;
    }
    glEndQuery(GL_FRAGMENT_SHADER_INVOCATIONS_ARB);
    GLuint64 fragments = 0;
    glGetQueryObjectui64v(m_fragmentQuery, GL_QUERY_RESULT, &fragments);
    m_drawCounts.fragments += static_cast<std::int64_t>(fragments);
  }

  void Shutdown() override {
    MakeCurrent(m_pbuffer);
    if (m_countDraws) CountDraws(false);
    if (m_fragmentQuery) glDeleteQueries(1, &m_fragmentQuery);
    ReportPrograms();
    DeleteObjects();
  }

  // The log line of what the fixed-function cache cost.
  void ReportPrograms() {
    if (!m_programs.Size()) return;
    std::fprintf(stderr, "d3d9: %zu fixed-function programs (%zu failed) generated in %.1f ms\n", m_programs.Size(),
                 m_programs.Failures(), m_programs.Seconds() * 1000);
  }

  GLProgramStats Stats() {
    GLProgramStats st{m_programs.Size(), m_programs.Failures(), m_programs.Seconds(), 0};
    MakeCurrentIfNone();
    for (GLenum e; (e = glGetError()) != GL_NO_ERROR;)
      if (!st.glError) st.glError = e;
    return st;
  }

  ~GLBackend() override {
    m_programs = ProgramCache();
    m_shaderPrograms = ShaderProgramCache();
    Egl& e = EglDisplay();
    eglMakeCurrent(e.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    if (m_pbuffer) eglDestroySurface(e.display, m_pbuffer);
    if (m_context != EGL_NO_CONTEXT) eglDestroyContext(e.display, m_context);
  }

  // Another party's GL calls on this context may have changed any binding, program or uniform:
  // the next draw sends its whole state again, into the device's own vertex array.
  void ForgetGL() {
    MakeCurrentIfNone();
    glBindVertexArray(m_vao);
    m_streamsApplied = m_drawBound = false;
    m_dirty = true;
    m_program = m_uniformsOf = m_elementBuffer = 0;
    std::fill(std::begin(m_boundTextures), std::end(m_boundTextures), 0u);
    m_activeUnit = -1;
  }

  GLDrawInfo m_lastDraw;
  std::uint64_t m_bufferBytes = 0;  // copied into vertex and index buffers
  bool m_timeGroups = false;
  struct OpenGroup {
    std::string name;
    double start, cpuStart;  // seconds of the steady clock and of the process's CPU time
  };
  std::vector<OpenGroup> m_openGroups;  // timed, innermost last
  std::map<std::string, GLEventTime> m_groupTimes;
  bool m_countDraws = false;
  GLDrawCounts m_drawCounts;
  int m_pipelineStats = -1;  // whether the driver offers the fragment query; -1 not yet asked
  GLuint m_fragmentQuery = 0;

 private:
  // Whether work into the surface this frame can be dropped: a back buffer nobody sees, or, while
  // no chain is seen, a render target cleared whole in this frame and each one before, never read
  // before its clear. Work inside an occlusion query is done: its count is read back.
  bool Droppable(const Surface& s) const {
    if (m_openQueries) return false;
    if (s.chain) return s.chain->hidden;
    return !s.carries && s.clearedFrames >= 2 && s.clearedFrame == m_frame && !m_chainsMade.empty() &&
           std::all_of(m_chainsMade.begin(), m_chainsMade.end(), [](const SwapChain* c) { return c->hidden; });
  }
  // Drops work into the surface when it can (it is stale then); whether it did.
  bool Drop(Surface& s) {
    if (!Droppable(s)) return false;
    if (!s.chain) s.stale = true;
    return true;
  }
  // The same for a draw or clear into the device's targets, all of which must be droppable.
  bool DrawsUnseen() {
    if (!m_device.m_targets[0]) return false;
    for (const Surface* t : m_device.m_targets)
      if (t && !Droppable(*t)) return false;
    for (Surface* t : m_device.m_targets)
      if (t) Drop(*t);
    return true;
  }
  void ClearedWhole(Surface& s) {
    if (s.clearedFrame != m_frame) ++s.clearedFrames;
    s.clearedFrame = m_frame;
    s.stale = false;  // unless this clear is dropped too
  }
  // Work that is done, or dropped, reads a render target. One read before this frame's clear
  // carries its pixels over. Stale pixels read by work that is done make the next frames drawn,
  // so that they are right again.
  void Read(Surface& s, bool dropped) {
    if (s.chain || !(s.desc.Usage & D3DUSAGE_RENDERTARGET)) return;
    if (s.clearedFrame != m_frame) s.carries = true;
    if (s.stale && !dropped)
      for (SwapChain* c : m_chainsMade) c->readBack = true;
  }
  void MakeCurrent(EGLSurface surface) {
    if (surface == m_current && eglGetCurrentContext() == m_context) return;
    eglMakeCurrent(EglDisplay().display, surface, surface, m_context);
    m_current = surface;
  }
  void MakeCurrentIfNone() {
    if (eglGetCurrentContext() != m_context) MakeCurrent(m_pbuffer);
  }

  void AttachTexture(GLuint fbo, GLenum target, GLuint texture, GLint level) {
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    m_drawBound = false;
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, target, texture, level);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, 0);
    m_attached = m_attached && fbo != m_drawFbo;
  }

  GLenum AttachmentPoint(const Surface& s, int index) {
    if (!s.info->depth) return GL_COLOR_ATTACHMENT0 + index;
    return s.info->glInternal == GL_DEPTH24_STENCIL8 || s.info->glInternal == GL_DEPTH32F_STENCIL8
               ? GL_DEPTH_STENCIL_ATTACHMENT
               : GL_DEPTH_ATTACHMENT;
  }

  void Attach(GLenum point, const Surface* s) {
    if (!s) {
      glFramebufferRenderbuffer(GL_FRAMEBUFFER, point, GL_RENDERBUFFER, 0);
      return;
    }
    if (s->glRenderbuffer) {
      glFramebufferRenderbuffer(GL_FRAMEBUFFER, point, GL_RENDERBUFFER, s->glRenderbuffer);
    } else {
      GLenum target = s->texture && s->texture->IsCube() ? GL_TEXTURE_CUBE_MAP_POSITIVE_X + s->face : GL_TEXTURE_2D;
      glFramebufferTexture2D(GL_FRAMEBUFFER, point, target, s->glTexture, s->level);
    }
  }

  void AttachSurface(GLuint fbo, const Surface& s) {
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    m_drawBound = false;
    if (s.info->depth) {
      glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
      glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, 0);
      Attach(AttachmentPoint(s, 0), &s);
    } else {
      glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, 0);
      Attach(GL_COLOR_ATTACHMENT0, &s);
    }
    m_attached = m_attached && fbo != m_drawFbo;
  }

  // The crop texture at w x h in the format, attached to its framebuffer.
  void PrepareCrop(const FormatInfo& f, GLint w, GLint h) {
    if (!m_crop) glGenTextures(1, &m_crop);
    if (!m_cropFbo) glGenFramebuffers(1, &m_cropFbo);
    if (m_cropW != w || m_cropH != h || m_cropFormat != f.glInternal) {
      BindScratch(GL_TEXTURE_2D, m_crop);
      glTexImage2D(GL_TEXTURE_2D, 0, f.glInternal, w, h, 0, f.glFormat ? f.glFormat : GL_RGBA,
                   f.glType ? f.glType : GL_UNSIGNED_BYTE, nullptr);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
      m_cropW = w, m_cropH = h, m_cropFormat = f.glInternal;
    }
    AttachTexture(m_cropFbo, GL_TEXTURE_2D, m_crop, 0);
  }

  // Binds a surface for reading, through a resolve when it is multisampled.
  void BindRead(Surface& s) {
    AttachSurface(m_readFbo, s);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, m_readFbo);
    if (s.desc.MultiSampleType == D3DMULTISAMPLE_NONE || s.info->depth) return;
    if (m_resolveW != s.desc.Width || m_resolveH != s.desc.Height) {
      if (!m_resolve) glGenTextures(1, &m_resolve);
      BindScratch(GL_TEXTURE_2D, m_resolve);
      glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, s.desc.Width, s.desc.Height, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
      m_resolveW = s.desc.Width;
      m_resolveH = s.desc.Height;
    }
    if (!m_resolveFbo) glGenFramebuffers(1, &m_resolveFbo);
    AttachTexture(m_resolveFbo, GL_TEXTURE_2D, m_resolve, 0);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, m_readFbo);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, m_resolveFbo);
    glDisable(GL_SCISSOR_TEST);
    glBlitFramebuffer(0, 0, s.desc.Width, s.desc.Height, 0, 0, s.desc.Width, s.desc.Height, GL_COLOR_BUFFER_BIT,
                      GL_NEAREST);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, m_resolveFbo);
    m_dirty = true;
  }

  void BindTargets() {
    bool same = m_attached && m_depthAttached == m_device.m_depth;
    for (int i = 0; i < 4 && same; ++i) same = m_targetsAttached[i] == m_device.m_targets[i];
    if (!m_drawBound) glBindFramebuffer(GL_FRAMEBUFFER, m_drawFbo);
    m_drawBound = true;
    if (same) return;
    GLenum buffers[4];
    int n = 0;
    for (int i = 0; i < 4; ++i) {
      Attach(GL_COLOR_ATTACHMENT0 + i, m_device.m_targets[i]);
      m_targetsAttached[i] = m_device.m_targets[i];
      buffers[i] = m_device.m_targets[i] ? GL_COLOR_ATTACHMENT0 + i : GL_NONE;
      if (m_device.m_targets[i]) n = i + 1;
    }
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, 0);
    if (m_device.m_depth) Attach(AttachmentPoint(*m_device.m_depth, 0), m_device.m_depth);
    glDrawBuffers(n, buffers);
    m_depthAttached = m_device.m_depth;
    m_attached = true;
  }

  void GenerateMips(TextureData& t) {
    GLenum target = t.IsCube() ? GL_TEXTURE_CUBE_MAP : GL_TEXTURE_2D;
    BindScratch(target, t.gl);
    glGenerateMipmap(target);
  }

  // llvmpipe decodes a compressed block at every fetch, which costs most where a texture covers
  // much of the frame; decoded, it takes four or eight times the memory. So a compressed texture
  // stays compressed in GL until it draws so many triangles in one scene (a frame's BeginScene
  // to EndScene), a count that stands for its cover: the ground's chunks and the cliffs draw tens
  // of thousands with theirs, a house or the train a few thousand. Textures with alpha go sooner:
  // they are the cut-out leaves, needles and blades and the falls' sheets, few cards over many
  // pixels. A cube stays compressed: the sky draws a dozen.
  static constexpr std::uint32_t kDecodeAfter = 10000, kDecodeAlphaAfter = 1000;
  static constexpr UINT kDecodedTexels = 2048 * 2048;  // a face, at most

  // The slots the pixel stage reads: a shader's samplers, or the fixed-function stages before the
  // first disabled one. A texture left on another slot by an earlier material draws nothing here.
  std::uint32_t SampledSlots() const {
    if (auto* ps = static_cast<const PixelShader*>(m_device.m_pixelShader)) {
      std::uint32_t slots = 0;
      for (const ShaderSampler& sampler : ps->code.samplers)
        if (sampler.unit >= 0 && sampler.unit < 16) slots |= 1u << sampler.unit;
      return slots;
    }
    std::uint32_t slots = 0;
    for (int s = 0; s < D3D9State::kStages && m_device.m_state.stage[s][D3DTSS_COLOROP] != D3DTOP_DISABLE; ++s)
      slots |= 1u << s;
    return slots;
  }

  // Counts the draw's triangles for a compressed texture; past the bound, GL gets its levels
  // decoded at its next bind, from the compressed bytes it held (read back, as its CPU copies
  // went at upload). A decoded level keeps those bytes as its copy unless a resource holds them.
  void CountDrawn(TextureData& t, UINT primitives) {
    if (t.decoded || !t.surfaces[0]->info->compressed || t.IsCube()) return;
    if (t.surfaces[0]->desc.Width * t.surfaces[0]->desc.Height > kDecodedTexels) return;
    if (t.countedScene != m_device.m_scenes) t.countedScene = m_device.m_scenes, t.drawnPrimitives = 0;
    t.drawnPrimitives += primitives;
    const bool alpha = t.surfaces[0]->info->blockBytes == 16;  // DXT2 to DXT5
    if (t.drawnPrimitives < (alpha ? kDecodeAlphaAfter : kDecodeAfter)) return;
    for (Surface* s : t.surfaces) {
      if (s->bits.empty()) ReadLevel(*s);
      s->changed = true;
    }
    t.decoded = t.dirty = true;
  }
  // A managed texture whose GL storage reads back byte for byte keeps no CPU copy of an uploaded level.
  static bool DropsCopies(const TextureData& t) {
    const FormatInfo& f = *t.surfaces[0]->info;
    return t.pool == D3DPOOL_MANAGED && !(t.usage & D3DUSAGE_AUTOGENMIPMAP) && !t.decoded && (f.compressed || f.glFormat);
  }

  // Sends a level's CPU copy to the bound texture.
  void UploadLevel(const TextureData& t, Surface& s) {
    const FormatInfo& f = *s.info;
    GLenum face = t.IsCube() ? GL_TEXTURE_CUBE_MAP_POSITIVE_X + s.face : GL_TEXTURE_2D;
    if (f.compressed && t.decoded) {
      auto rgba = ConvertToRGBA8(f, s.bits.data(), s.desc.Width, s.desc.Height, s.pitch);
      glTexImage2D(face, s.level, GL_RGBA8, s.desc.Width, s.desc.Height, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    } else if (f.compressed) {
      glCompressedTexImage2D(face, s.level, f.glInternal, s.desc.Width, s.desc.Height, 0,
                             static_cast<GLsizei>(s.bits.size()), s.bits.data());
    } else if (!f.glFormat) {
      auto rgba = ConvertToRGBA8(f, s.bits.data(), s.desc.Width, s.desc.Height, s.pitch);
      glTexSubImage2D(face, s.level, 0, 0, s.desc.Width, s.desc.Height, GL_RGBA, f.glType ? f.glType : GL_UNSIGNED_BYTE,
                      rgba.data());
    } else {
      glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(s.pitch / f.blockBytes));
      glTexSubImage2D(face, s.level, 0, 0, s.desc.Width, s.desc.Height, f.glFormat, f.glType, s.bits.data());
      glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    }
    s.changed = false;
    if (DropsCopies(t) || (t.decoded && s.source)) ZeroedBytes().swap(s.bits);
  }

  void Upload(TextureData& t) {
    GLenum target = t.IsCube() ? GL_TEXTURE_CUBE_MAP : GL_TEXTURE_2D;
    glBindTexture(target, t.gl);
    for (Surface* s : t.surfaces)
      if (s->changed && !(t.usage & D3DUSAGE_AUTOGENMIPMAP && s->level > 0)) UploadLevel(t, *s);
    if (t.usage & D3DUSAGE_AUTOGENMIPMAP) glGenerateMipmap(target);
    t.dirty = false;
  }

  void LevelWritten(Surface& s) override {
    TextureData& t = *s.texture;
    s.changed = t.dirty = true;
    // A level that will drop its copy goes at once, before the loader makes the next one, so
    // that the copies and GL's storage of all textures never add up.
    if (!DropsCopies(t)) return;
    MakeCurrentIfNone();
    BindScratch(t.IsCube() ? GL_TEXTURE_CUBE_MAP : GL_TEXTURE_2D, t.gl);
    UploadLevel(t, s);
  }

  void ReadLevel(Surface& s) override {
    const TextureData& t = *s.texture;
    const FormatInfo& f = *s.info;
    s.CpuCopy();
    // Decoded, GL no longer holds the level's own bytes. Otherwise GL's copy is read: touching
    // the source would bring its pages back into the resident set.
    if (s.source && t.decoded) {
      std::memcpy(s.bits.data(), s.source, s.bits.size());
      return;
    }
    MakeCurrentIfNone();
    BindScratch(t.IsCube() ? GL_TEXTURE_CUBE_MAP : GL_TEXTURE_2D, t.gl);
    const GLenum face = t.IsCube() ? GL_TEXTURE_CUBE_MAP_POSITIVE_X + s.face : GL_TEXTURE_2D;
    if (f.compressed) {
      glGetCompressedTexImage(face, static_cast<GLint>(s.level), s.bits.data());
    } else {
      glPixelStorei(GL_PACK_ROW_LENGTH, static_cast<GLint>(s.pitch / f.blockBytes));
      glGetTexImage(face, static_cast<GLint>(s.level), f.glFormat, f.glType, s.bits.data());
      glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    }
  }

  void BindTexture(int unit, TextureData& t) {
    if (m_activeUnit != unit) glActiveTexture(GL_TEXTURE0 + unit);
    m_activeUnit = unit;
    if (t.dirty) Upload(t);
    else glBindTexture(t.IsCube() ? GL_TEXTURE_CUBE_MAP : GL_TEXTURE_2D, t.gl);
    m_boundTextures[unit] = t.gl;
  }

  // Binds a texture for work other than drawing, on a unit no draw samples.
  void BindScratch(GLenum target, GLuint texture) {
    glActiveTexture(GL_TEXTURE0 + kScratchUnit);
    m_activeUnit = kScratchUnit;
    glBindTexture(target, texture);
  }

  // The enabled lights in the device's order, and their types for the key.
  void TakeLights() {
    std::fill(std::begin(m_lights), std::end(m_lights), nullptr);
    std::fill(std::begin(m_lightTypes), std::end(m_lightTypes), 0);
    int n = 0;
    for (const auto& [index, slot] : m_device.m_lights)
      if (slot.enabled && n < 8) m_lights[n] = &slot.light, m_lightTypes[n++] = static_cast<std::uint8_t>(slot.light.Type);
  }

  // The program of the bound shaders and the states they leave to the fixed-function stages;
  // looked up only when its key or the shaders differ from the last draw's.
  void Choose(const std::vector<D3DVERTEXELEMENT9>& elements) {
    const D3D9State& st = m_device.m_state;
    auto* vs = static_cast<VertexShader*>(m_device.m_vertexShader);
    auto* ps = static_cast<PixelShader*>(m_device.m_pixelShader);
    ProgramKey key;
    if (vs && ps) {
      key = ShaderPairKey(st);
    } else {
      // The fixed-function stages take 8 textures.
      int kinds[8];
      for (int s = 0; s < 8; ++s) kinds[s] = KindOf(m_device.m_textureData[s]);
      key = MakeKey(st, elements, kinds, m_lightTypes, vs, ps);
    }
    std::uint64_t vsId = vs ? vs->serial : 0, psId = ps ? ps->serial : 0;
    if ((m_fixed || m_shader) && vsId == m_chosenVs && psId == m_chosenPs && key == m_key) return;
    m_key = key;
    m_chosenVs = vsId;
    m_chosenPs = psId;
    m_fixed = nullptr;
    m_shader = nullptr;
    if (vs || ps) m_shader = &m_shaderPrograms.Get(vs, ps, m_key);
    else m_fixed = &m_programs.Get(m_key);
  }

  // The fixed-function registers of the draw's key: all of them for a fresh program, else
  // the sections whose states changed.
  void UploadBank(int location, bool fresh) {
    using D = DirtyStates;
    std::uint32_t f = m_device.m_dirty.flags;
    unsigned sections = kBankAll;
    if (!fresh) {
      sections = 0;
      if (f & (D::kTransforms | D::kClipPlanes)) sections |= kBankTransforms;
      if (f & D::kViewport) sections |= kBankViewport;
      if (f & D::kPixelTail) sections |= kBankPixel;
      if (f & D::kLighting) sections |= kBankLighting;
      if (f & D::kStages) sections |= kBankStages;
      if (!sections) return;
    }
    RegisterRange r = FillBank(m_key, m_device.m_state, m_lights, sections, m_bank);
    // An array's elements take consecutive locations.
    if (r.first < r.end) glUniform4fv(location + r.first, r.end - r.first, &m_bank[r.first][0]);
  }

  // Other GL work changed what the draw path set: the next draw sends all of it again.
  void Forget() {
    std::memset(&m_gl, 0xFF, sizeof m_gl);
    m_device.m_dirty.flags |= kGLStates;
    m_activeUnit = -1;
    m_dirty = false;
  }

  template <class T>
  static bool Differs(T& sent, const T& value) {
    if (sent == value) return false;
    sent = value;
    return true;
  }
  static void Enable(GLenum cap, bool on, GLint& sent) {
    if (Differs(sent, GLint{on})) (on ? glEnable : glDisable)(cap);
  }

  // The GL state of the render-state groups in `flags`, each call only where its value differs.
  void ApplyRenderStates(std::uint32_t flags) {
    using D = DirtyStates;
    const D3D9State& st = m_device.m_state;
    const DWORD* r = st.render.data();
    if (flags & D::kViewport) {
      const D3DVIEWPORT9& v = st.viewport;
      if (Differs(m_gl.viewport, {static_cast<GLint>(v.X), static_cast<GLint>(v.Y), static_cast<GLint>(v.Width),
                                  static_cast<GLint>(v.Height)}))
        glViewport(v.X, v.Y, v.Width, v.Height);
      if (Differs(m_gl.depthRange, {v.MinZ, v.MaxZ})) glDepthRange(v.MinZ, v.MaxZ);
    }
    if (flags & D::kDepth) {
      bool depth = r[D3DRS_ZENABLE] && m_device.m_depth;
      Enable(GL_DEPTH_TEST, depth, m_gl.depthTest);
      if (Differs(m_gl.depthFunc, Compare(r[D3DRS_ZFUNC]))) glDepthFunc(m_gl.depthFunc);
      if (Differs(m_gl.depthMask, GLint{r[D3DRS_ZWRITEENABLE] && depth})) glDepthMask(m_gl.depthMask ? GL_TRUE : GL_FALSE);
    }
    if (flags & D::kBlend) {
      bool on = r[D3DRS_ALPHABLENDENABLE];
      Enable(GL_BLEND, on, m_gl.blend);
      if (on) {
        GLenum src = BlendFactor(r[D3DRS_SRCBLEND]), dst = BlendFactor(r[D3DRS_DESTBLEND]);
        if (r[D3DRS_SRCBLEND] == D3DBLEND_BOTHSRCALPHA) src = GL_SRC_ALPHA, dst = GL_ONE_MINUS_SRC_ALPHA;
        if (r[D3DRS_SRCBLEND] == D3DBLEND_BOTHINVSRCALPHA) src = GL_ONE_MINUS_SRC_ALPHA, dst = GL_SRC_ALPHA;
        GLenum op = BlendOp(r[D3DRS_BLENDOP]);
        std::array<GLenum, 4> func{src, dst, src, dst};
        std::array<GLenum, 2> equation{op, op};
        if (r[D3DRS_SEPARATEALPHABLENDENABLE]) {
          func[2] = BlendFactor(r[D3DRS_SRCBLENDALPHA]), func[3] = BlendFactor(r[D3DRS_DESTBLENDALPHA]);
          equation[1] = BlendOp(r[D3DRS_BLENDOPALPHA]);
        }
        if (Differs(m_gl.blendFunc, func)) glBlendFuncSeparate(func[0], func[1], func[2], func[3]);
        if (Differs(m_gl.blendEquation, equation)) glBlendEquationSeparate(equation[0], equation[1]);
        if (Differs(m_gl.blendColor, r[D3DRS_BLENDFACTOR])) {
          float c[4];
          Color(r[D3DRS_BLENDFACTOR], c);
          glBlendColor(c[0], c[1], c[2], c[3]);
        }
      }
    }
    if (flags & D::kRaster) {
      DWORD cull = r[D3DRS_CULLMODE];
      Enable(GL_CULL_FACE, cull != D3DCULL_NONE, m_gl.cull);
      if (cull != D3DCULL_NONE && Differs(m_gl.cullFace, GLenum(cull == D3DCULL_CW ? GL_FRONT : GL_BACK)))
        glCullFace(m_gl.cullFace);
      DWORD fill = r[D3DRS_FILLMODE];
      GLenum mode = fill == D3DFILL_POINT ? GL_POINT : fill == D3DFILL_WIREFRAME ? GL_LINE : GL_FILL;
      if (Differs(m_gl.polygonMode, mode)) glPolygonMode(GL_FRONT_AND_BACK, mode);
    }
    if (flags & D::kColorMask) {
      DWORD mask = r[D3DRS_COLORWRITEENABLE] & 15;
      if (Differs(m_gl.colorMask, mask)) glColorMask(mask & 1, (mask >> 1) & 1, (mask >> 2) & 1, (mask >> 3) & 1);
    }
    if (flags & D::kScissor) {
      bool on = r[D3DRS_SCISSORTESTENABLE];
      Enable(GL_SCISSOR_TEST, on, m_gl.scissorTest);
      const RECT& s = st.scissor;
      if (on && Differs(m_gl.scissor, {static_cast<GLint>(s.left), static_cast<GLint>(s.top),
                                       std::max(0, static_cast<int>(s.right - s.left)),
                                       std::max(0, static_cast<int>(s.bottom - s.top))}))
        glScissor(m_gl.scissor[0], m_gl.scissor[1], m_gl.scissor[2], m_gl.scissor[3]);
    }
    if (flags & D::kStencil) {
      bool on = r[D3DRS_STENCILENABLE] && m_device.m_depth && m_device.m_depth->info->stencil;
      Enable(GL_STENCIL_TEST, on, m_gl.stencilTest);
      if (on) {
        if (Differs(m_gl.stencilFunc, {Compare(r[D3DRS_STENCILFUNC]), r[D3DRS_STENCILREF], r[D3DRS_STENCILMASK]}))
          glStencilFunc(m_gl.stencilFunc[0], static_cast<GLint>(m_gl.stencilFunc[1]), m_gl.stencilFunc[2]);
        if (Differs(m_gl.stencilOp, {StencilOp(r[D3DRS_STENCILFAIL]), StencilOp(r[D3DRS_STENCILZFAIL]),
                                     StencilOp(r[D3DRS_STENCILPASS])}))
          glStencilOp(m_gl.stencilOp[0], m_gl.stencilOp[1], m_gl.stencilOp[2]);
        if (Differs(m_gl.stencilWriteMask, r[D3DRS_STENCILWRITEMASK])) glStencilMask(m_gl.stencilWriteMask);
      }
    }
    if (flags & D::kDepthBias) {
      float bias, slope;
      std::memcpy(&bias, &r[D3DRS_DEPTHBIAS], 4);
      std::memcpy(&slope, &r[D3DRS_SLOPESCALEDEPTHBIAS], 4);
      bool on = bias != 0.f || slope != 0.f;
      Enable(GL_POLYGON_OFFSET_FILL, on, m_gl.polygonOffsetFill);
      if (on && Differs(m_gl.polygonOffset, {slope, bias * 16777216.f}))
        glPolygonOffset(m_gl.polygonOffset[0], m_gl.polygonOffset[1]);
    }
  }

  // The sampler states changed on slots holding a texture, and on slots whose texture now has one
  // level where the last had more or the other way round (bits of `singleLevel`).
  void ApplySamplers(std::uint32_t singleLevel) {
    DirtyStates& d = m_device.m_dirty;
    std::uint32_t due = (d.samplers | (singleLevel ^ m_singleLevelSlots)) & m_device.m_textureSlots;
    d.samplers &= ~due;
    for (; due; due &= due - 1) {
      int s = std::countr_zero(due);
      const auto& ss = m_device.m_state.sampler[s];
      const std::uint32_t bit = 1u << s;
      if (ss == m_appliedSamplers[s] && (singleLevel & bit) == (m_singleLevelSlots & bit)) continue;
      m_appliedSamplers[s] = ss;
      m_singleLevelSlots = (m_singleLevelSlots & ~bit) | (singleLevel & bit);
      GLuint sm = m_samplers[s];
      glSamplerParameteri(sm, GL_TEXTURE_WRAP_S, Address(ss[D3DSAMP_ADDRESSU]));
      glSamplerParameteri(sm, GL_TEXTURE_WRAP_T, Address(ss[D3DSAMP_ADDRESSV]));
      glSamplerParameteri(sm, GL_TEXTURE_WRAP_R, Address(ss[D3DSAMP_ADDRESSW]));
      bool magLinear = ss[D3DSAMP_MAGFILTER] >= D3DTEXF_LINEAR, minLinear = ss[D3DSAMP_MINFILTER] >= D3DTEXF_LINEAR;
      // One level samples alike under every mip filter, but llvmpipe still works out a level of
      // detail per pixel for a mipmapping one: wasted on every render target a pass reads back.
      DWORD mip = singleLevel & bit ? D3DTEXF_NONE : ss[D3DSAMP_MIPFILTER];
      GLenum min = mip == D3DTEXF_NONE    ? GLenum(minLinear ? GL_LINEAR : GL_NEAREST)
                   : mip == D3DTEXF_POINT ? (minLinear ? GL_LINEAR_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_NEAREST)
                                          : (minLinear ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_LINEAR);
      glSamplerParameteri(sm, GL_TEXTURE_MAG_FILTER, magLinear ? GL_LINEAR : GL_NEAREST);
      glSamplerParameteri(sm, GL_TEXTURE_MIN_FILTER, min);
      float border[4];
      Color(ss[D3DSAMP_BORDERCOLOR], border);
      glSamplerParameterfv(sm, GL_TEXTURE_BORDER_COLOR, border);
      float bias;
      std::memcpy(&bias, &ss[D3DSAMP_MIPMAPLODBIAS], 4);
      glSamplerParameterf(sm, GL_TEXTURE_LOD_BIAS, bias);
      glSamplerParameterf(sm, GL_TEXTURE_MIN_LOD, static_cast<float>(ss[D3DSAMP_MAXMIPLEVEL]));
      bool anisotropic = ss[D3DSAMP_MINFILTER] == D3DTEXF_ANISOTROPIC || ss[D3DSAMP_MAGFILTER] == D3DTEXF_ANISOTROPIC;
      glSamplerParameterf(sm, GL_TEXTURE_MAX_ANISOTROPY,
                          anisotropic ? std::clamp(static_cast<float>(ss[D3DSAMP_MAXANISOTROPY]), 1.f, 16.f) : 1.f);
    }
  }

  // The vertex attributes: set up again only when the layout, a stream the layout reads or a
  // buffer's GL name changed, or an UP draw took them.
  void ApplyStreams(const DrawCall& call) {
    DirtyStates& d = m_device.m_dirty;
    bool up = call.kind == DrawCall::ArraysUP || call.kind == DrawCall::IndexedUP;
    if (up) {
      UINT vertices = call.kind == DrawCall::IndexedUP ? call.minIndex + call.numVertices : call.vertexCount;
      glBindBuffer(GL_ARRAY_BUFFER, m_upVertices);
      glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(vertices) * call.upStride, call.vertices, GL_STREAM_DRAW);
    } else if (m_streamsApplied && !(d.flags & DirtyStates::kLayout) && !(d.streams & m_streamsRead)) {
      return;
    }
    std::uint32_t enabled = 0, read = 0;
    GLuint buffer = up ? m_upVertices : 0;
    for (const auto& e : *call.elements) {
      int loc = AttributeLocation(e.Usage, e.UsageIndex);
      if (loc < 0) continue;
      UINT offset = e.Offset, stride = call.upStride;
      if (!up) {
        const StreamBinding& s = m_device.m_streams[e.Stream];
        if (!s.buffer->gl) UpdateBuffer(*s.buffer, 0, 0, false);
        if (s.buffer->gl != buffer) glBindBuffer(GL_ARRAY_BUFFER, buffer = s.buffer->gl);
        offset += s.offset;
        stride = s.stride;
        read |= 1u << e.Stream;
      }
      AttribFormat f = AttribOf(e.Type);
      glVertexAttribPointer(loc, f.size, f.type, f.normalized, stride, reinterpret_cast<void*>(static_cast<uintptr_t>(offset)));
      enabled |= 1u << loc;
    }
    for (std::uint32_t change = enabled ^ m_enabledAttribs; change; change &= change - 1) {
      int loc = std::countr_zero(change);
      (enabled & (1u << loc) ? glEnableVertexAttribArray : glDisableVertexAttribArray)(loc);
    }
    m_enabledAttribs = enabled;
    m_streamsApplied = !up;
    m_streamsRead = read;
    if (!up) d.streams = 0;
  }

  void DrawCursor(SwapChain& chain) {
    if (!m_device.m_cursorShown || !m_device.m_cursorSize) return;
    UINT size = m_device.m_cursorSize;
    glActiveTexture(GL_TEXTURE0);
    glBindSampler(0, 0);
    glBindTexture(GL_TEXTURE_2D, m_cursor);
    if (m_cursorLoaded != m_device.m_cursorBits) {  // the bits hold the size too: square, 4 bytes a pixel
      glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, size, size, 0, GL_BGRA, GL_UNSIGNED_BYTE, m_device.m_cursorBits.data());
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
      m_cursorLoaded = m_device.m_cursorBits;
    }
    m_boundTextures[0] = 0;
    glBindFramebuffer(GL_FRAMEBUFFER, m_tempFbo);
    ResetState();
    float w = static_cast<float>(chain.params.BackBufferWidth), h = static_cast<float>(chain.params.BackBufferHeight);
    glViewport(0, 0, static_cast<GLsizei>(w), static_cast<GLsizei>(h));
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    float x = static_cast<float>(m_device.m_cursorX - static_cast<int>(m_device.m_cursorHotX));
    float y = static_cast<float>(m_device.m_cursorY - static_cast<int>(m_device.m_cursorHotY));
    glUseProgram(m_blit);
    glUniform1i(m_blitMode, 0);
    glUniform4f(m_blitRect, 2 * x / w - 1, 2 * y / h - 1, 2 * size / w, 2 * size / h);
    glUniform4f(m_blitUv, 0, 0, 1, 1);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glBindSampler(0, m_samplers[0]);
    m_program = 0;
  }

  void ResetState() {
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_BLEND);
    glDisable(GL_CULL_FACE);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_STENCIL_TEST);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    m_dirty = true;
    m_program = 0;
  }

  // The GL state the draw path last set, each field as sent (all bits set: unknown).
  struct SentState {
    std::array<GLint, 4> viewport;
    std::array<float, 2> depthRange;
    GLint depthTest, depthMask, blend, cull, scissorTest, stencilTest, polygonOffsetFill;
    GLenum depthFunc, cullFace, polygonMode;
    std::array<GLenum, 4> blendFunc;
    std::array<GLenum, 2> blendEquation;
    DWORD blendColor, colorMask;
    std::array<GLint, 4> scissor;
    std::array<GLuint, 3> stencilFunc;  // function, reference, mask
    std::array<GLenum, 3> stencilOp;
    GLuint stencilWriteMask;
    std::array<float, 2> polygonOffset;
    unsigned clipDistances;
  };
  static constexpr std::uint32_t kGLStates = DirtyStates::kViewport | DirtyStates::kDepth | DirtyStates::kBlend |
                                             DirtyStates::kRaster | DirtyStates::kColorMask | DirtyStates::kScissor |
                                             DirtyStates::kStencil | DirtyStates::kDepthBias;

  Device& m_device;
  std::map<SwapChain*, std::unique_ptr<GLWindow>> m_windows;  // the made chains' windows
  int m_openQueries = 0;              // occlusion queries begun and not ended
  std::uint64_t m_frame = 1;          // presents so far, plus one
  std::set<SwapChain*> m_chainsMade;
  EGLContext m_context = EGL_NO_CONTEXT;
  EGLSurface m_pbuffer = EGL_NO_SURFACE, m_current = EGL_NO_SURFACE;
  GLuint m_vao = 0, m_drawFbo = 0, m_readFbo = 0, m_tempFbo = 0, m_resolveFbo = 0, m_resolve = 0;
  UINT m_resolveW = 0, m_resolveH = 0;
  // The part of a surface a filtered stretch reads (Stretch).
  GLuint m_cropFbo = 0, m_crop = 0;
  GLint m_cropW = 0, m_cropH = 0;
  GLenum m_cropFormat = 0;
  GLuint m_upVertices = 0, m_upIndices = 0, m_samplers[16]{}, m_blit = 0, m_lut = 0, m_cursor = 0;
  GLint m_blitMode = -1, m_blitRect = -1, m_blitUv = -1;
  // What m_lut and m_cursor hold, so that Present loads them only when they change.
  D3DGAMMARAMP m_lutRamp{};
  bool m_lutLoaded = false;
  std::vector<std::uint8_t> m_cursorLoaded;
  GLuint m_program = 0, m_boundTextures[16]{};
  int m_activeUnit = -1;  // -1: unknown
  int m_debugGroups = -1;  // KHR_debug: -1 not asked yet, 0 absent, 1 present
  // The program chosen for the last draw's key and shaders (by serial), and its registers.
  ProgramKey m_key;
  std::uint64_t m_chosenVs = 0, m_chosenPs = 0;
  const Program* m_fixed = nullptr;
  const ShaderProgram* m_shader = nullptr;
  GLuint m_uniformsOf = 0;  // the program holding the uniforms the dirty states count from
  float m_bank[kBankSize][4]{};
  const D3DLIGHT9* m_lights[8]{};
  std::uint8_t m_lightTypes[8]{};
  ProgramCache m_programs;
  ShaderProgramCache m_shaderPrograms;
  // m_dirty: GL work outside the draw path changed its state.
  bool m_attached = false, m_dirty = true, m_streamsApplied = false, m_drawBound = false;
  SentState m_gl;
  const Surface* m_targetsAttached[4]{};
  const Surface* m_depthAttached = nullptr;
  std::array<DWORD, D3D9State::kSamplerStates> m_appliedSamplers[kPixelSamplers]{};
  std::uint32_t m_singleLevelSlots = 0;  // slots whose GL sampler was set for a one-level texture
  std::uint32_t m_streamsRead = 0;     // streams the applied attributes read
  std::uint32_t m_enabledAttribs = 0;  // attribute arrays enabled, a bit per location
  GLuint m_elementBuffer = 0;          // the vertex array's index buffer
};

std::unique_ptr<Backend> MakeGL(Device& device) {
  auto backend = std::make_unique<GLBackend>(device);
  if (!backend->Start()) return nullptr;
  return backend;
}

std::string RendererName() {
  EGLContext context = MakeContext();
  if (context == EGL_NO_CONTEXT) return {};
  Egl& e = EglDisplay();
  EGLSurface s = MakeScratchSurface();
  EGLContext previous = eglGetCurrentContext();
  EGLSurface draw = eglGetCurrentSurface(EGL_DRAW), read = eglGetCurrentSurface(EGL_READ);
  eglMakeCurrent(e.display, s, s, context);
  std::string name = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
  eglMakeCurrent(e.display, draw, read, previous);
  if (s != EGL_NO_SURFACE) eglDestroySurface(e.display, s);
  eglDestroyContext(e.display, context);
  return name;
}

// The PCI ids of the DRM device the EGL display renders on; none for a software renderer or
// when EGL does not tell the device.
PciIds RendererPciIds(const std::string& renderer) {
  for (const char* software : {"llvmpipe", "softpipe", "swrast"})
    if (renderer.find(software) != std::string::npos) return {};
  auto queryDisplay =
      reinterpret_cast<PFNEGLQUERYDISPLAYATTRIBEXTPROC>(eglGetProcAddress("eglQueryDisplayAttribEXT"));
  auto queryDevice = reinterpret_cast<PFNEGLQUERYDEVICESTRINGEXTPROC>(eglGetProcAddress("eglQueryDeviceStringEXT"));
  Egl& e = EglDisplay();
  EGLAttrib device = 0;
  if (!queryDisplay || !queryDevice || e.display == EGL_NO_DISPLAY ||
      !queryDisplay(e.display, EGL_DEVICE_EXT, &device) || !device)
    return {};
  for (EGLint which : {EGL_DRM_RENDER_NODE_FILE_EXT, EGL_DRM_DEVICE_FILE_EXT}) {
    const char* node = queryDevice(reinterpret_cast<EGLDeviceEXT>(device), which);
    if (!node) continue;
    const PciIds ids = DrmDevicePciIds("/sys/class/drm", node);
    if (ids.vendorId) return ids;
  }
  return {};
}

}  // namespace
}  // namespace platform::d3d9

IDirect3D9* Direct3DCreate9(UINT sdkVersion) {
  using namespace platform::d3d9;
  if (sdkVersion != D3D_SDK_VERSION) return nullptr;
  std::string renderer = RendererName();
  std::vector<Monitor> monitors = DisplayMonitors();
  if (renderer.empty() || !DisplayOpen() || monitors.empty()) return nullptr;
  FixMallocMmapThreshold();
  const platform::PciIds ids = RendererPciIds(renderer);
  return new Adapter(std::move(monitors), renderer, ids, MakeGL);
}

namespace platform {

namespace {

// The GL back end of a device of this layer; null for any other device.
d3d9::GLBackend* GLBackendOf(IDirect3DDevice9* device) {
  auto* d = dynamic_cast<d3d9::Device*>(device);
  return d ? dynamic_cast<d3d9::GLBackend*>(d->m_backend.get()) : nullptr;
}

}  // namespace

GLDrawInfo LastGLDraw(IDirect3DDevice9* device) {
  auto* gl = GLBackendOf(device);
  return gl ? gl->m_lastDraw : GLDrawInfo{};
}

void ForgetGLState(IDirect3DDevice9* device) {
  auto* gl = GLBackendOf(device);
  if (gl) gl->ForgetGL();
}

GLProgramStats GLPrograms(IDirect3DDevice9* device) {
  auto* gl = GLBackendOf(device);
  return gl ? gl->Stats() : GLProgramStats{};
}

std::uint64_t GLBufferBytesUploaded(IDirect3DDevice9* device) {
  auto* gl = GLBackendOf(device);
  return gl ? gl->m_bufferBytes : 0;
}

void TimeGLEvents(IDirect3DDevice9* device, bool on) {
  auto* gl = GLBackendOf(device);
  if (!gl) return;
  gl->m_timeGroups = on;
  if (!on) gl->m_openGroups.clear();
}

std::map<std::string, GLEventTime> GLEventTimes(IDirect3DDevice9* device) {
  auto* gl = GLBackendOf(device);
  return gl ? gl->m_groupTimes : std::map<std::string, GLEventTime>{};
}

void CountGLDraws(IDirect3DDevice9* device, bool on) {
  auto* gl = GLBackendOf(device);
  if (gl) gl->CountDraws(on);
}

GLDrawCounts CountedGLDraws(IDirect3DDevice9* device) {
  auto* gl = GLBackendOf(device);
  return gl ? gl->m_drawCounts : GLDrawCounts{};
}

unsigned GLBufferName(IDirect3DResource9* buffer) {
  if (auto* vb = dynamic_cast<d3d9::VertexBuffer*>(buffer)) return vb->gl;
  if (auto* ib = dynamic_cast<d3d9::IndexBuffer*>(buffer)) return ib->gl;
  return 0;
}

unsigned GLTextureName(IDirect3DBaseTexture9* texture) {
  d3d9::TextureData* t = d3d9::TextureOf(texture);
  return t ? t->gl : 0;
}

bool GLTextureDecoded(IDirect3DBaseTexture9* texture) {
  d3d9::TextureData* t = d3d9::TextureOf(texture);
  return t && t->decoded;
}

size_t TextureLevelCopyBytes(IDirect3DBaseTexture9* texture, UINT face, UINT level) {
  d3d9::TextureData* t = d3d9::TextureOf(texture);
  return t && face < t->faces && level < t->levels ? t->Level(face, level)->bits.size() : 0;
}

}  // namespace platform
