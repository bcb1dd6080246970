// Preloaded into the renderer by the soak: every GL and EGL call that makes or deletes an object
// passes here on its way to the real library, and the live count of its kind goes into the
// shared file. A deleted name is counted only when this process made it (GL ignores others).
// Decoded texture uploads and program links are counted on their way too.

#include "GLCount.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <unordered_set>

namespace {

using namespace soak;

// Maps the shared counts on the first call and keeps the result for good, a failure included. With
// null the callers skip the counting but still pass their GL calls on.
GLCounts* Counts() {
  static GLCounts* counts = [] () -> GLCounts* {
    const char* path = std::getenv("SOAK_GL_COUNTS");
    if (!path) return nullptr;
    const int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return nullptr;
    // Gives a new file its full size. The added bytes read as zero, so the counts start from 0; a
    // file that already has this size keeps its contents.
    if (ftruncate(fd, sizeof(GLCounts)) != 0) {
      close(fd);
      return nullptr;
    }
    // MAP_SHARED makes each change visible to the other process that maps the file. The mapping
    // outlives the descriptor, which is closed right after.
    void* p = mmap(nullptr, sizeof(GLCounts), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    return p == MAP_FAILED ? nullptr : static_cast<GLCounts*>(p);
  }();
  return counts;
}

// One set for each kind, since GL numbers the kinds separately: texture 1 and buffer 1 may both be
// live. The lock guards all the sets, as calls may come from several threads.
struct Names {
  std::mutex lock;
  std::unordered_set<std::uintptr_t> live[kGLKinds];
};

Names& N() {
  static auto* n = new Names;  // lives past exit: GL calls may come from static destructors
  return *n;
}

// Adds a name to its set and raises the count only if it was not there, so a name reported twice
// counts once. Name 0, or a null handle, means that nothing was made. The lock is held over both
// steps so that set and count change together.
void Made(GLKind kind, std::uintptr_t name) {
  if (!name) return;
  Names& n = N();
  std::lock_guard g(n.lock);
  if (n.live[kind].insert(name).second)
    if (GLCounts* c = Counts()) ++c->live[kind];
}

// The reverse of Made: the count falls only when the name was in the set, so deleting an unknown
// name or deleting twice cannot push it below what was made.
void Deleted(GLKind kind, std::uintptr_t name) {
  if (!name) return;
  Names& n = N();
  std::lock_guard g(n.lock);
  if (n.live[kind].erase(name))
    if (GLCounts* c = Counts()) --c->live[kind];
}

// Looks a function up in the libraries searched after this one, which gives the real function; an
// ordinary lookup could find the wrapper here and call it without end. F must match the real
// signature, as the cast checks nothing.
template <class F>
F Next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

using GLuint = unsigned;
using GLint = int;
using GLsizei = int;
using GLenum = unsigned;
using GLbitfield = unsigned;
using GLsync = struct __GLsync*;
using EGLDisplay = void*;
using EGLConfig = void*;
using EGLSurface = void*;
using EGLContext = void*;
using EGLBoolean = unsigned;
using EGLint = std::int32_t;

// Builds the pair of wrappers for one kind. The names are counted after the real gen call, because
// only then are they filled in, but struck off before the real delete: once GL has freed a name,
// another thread may be given it at once, and Made would find it still in the set and not count
// it. Each wrapper looks its real function up once, by its own name turned into a string.
#define SOAK_GEN_DELETE(gen, del, kind)                                                     \
  extern "C" void gen(GLsizei n, GLuint* names) {                                           \
    static auto next = Next<void (*)(GLsizei, GLuint*)>(#gen);                              \
    next(n, names);                                                                         \
    for (GLsizei i = 0; names && i < n; ++i) Made(kind, names[i]);                          \
  }                                                                                         \
  extern "C" void del(GLsizei n, const GLuint* names) {                                     \
    static auto next = Next<void (*)(GLsizei, const GLuint*)>(#del);                        \
    for (GLsizei i = 0; names && i < n; ++i) Deleted(kind, names[i]);                       \
    next(n, names);                                                                         \
  }

SOAK_GEN_DELETE(glGenTextures, glDeleteTextures, kTextures)
SOAK_GEN_DELETE(glGenBuffers, glDeleteBuffers, kBuffers)
SOAK_GEN_DELETE(glGenFramebuffers, glDeleteFramebuffers, kFramebuffers)
SOAK_GEN_DELETE(glGenRenderbuffers, glDeleteRenderbuffers, kRenderbuffers)
SOAK_GEN_DELETE(glGenVertexArrays, glDeleteVertexArrays, kVertexArrays)
SOAK_GEN_DELETE(glGenQueries, glDeleteQueries, kQueries)
SOAK_GEN_DELETE(glGenSamplers, glDeleteSamplers, kSamplers)

extern "C" void glTexImage2D(GLenum target, GLint level, GLint internalFormat, GLsizei width, GLsizei height,
                             GLint border, GLenum format, GLenum type, const void* pixels) {
  static auto next = Next<void (*)(GLenum, GLint, GLint, GLsizei, GLsizei, GLint, GLenum, GLenum, const void*)>(
      "glTexImage2D");
  // GL's values for GL_RGBA and GL_UNSIGNED_BYTE, spelled out as no GL header is included here.
  constexpr GLenum kRgba = 0x1908, kUnsignedByte = 0x1401;
  // A call with null pixels only reserves storage and is not counted.
  if (GLCounts* c = Counts(); c && pixels && format == kRgba && type == kUnsignedByte) {
    // Widened to 64 bits before multiplying, so large images do not overflow. Every level adds its
    // bytes but only level 0 adds a texture: a 4 x 4 image with its smaller levels adds 64 + 16 +
    // 4 = 84 bytes and one texture.
    c->decodedBytes += static_cast<std::int64_t>(width) * height * 4;
    if (level == 0) ++c->decodedTextures;
  }
  next(target, level, internalFormat, width, height, border, format, type, pixels);
}

extern "C" void glLinkProgram(GLuint program) {
  static auto next = Next<void (*)(GLuint)>("glLinkProgram");
  // Counts calls, so linking the same program again adds one more, and so does a link that fails.
  if (GLCounts* c = Counts()) ++c->links;
  next(program);
}

extern "C" GLuint glCreateProgram() {
  static auto next = Next<GLuint (*)()>("glCreateProgram");
  const GLuint p = next();
  Made(kPrograms, p);
  return p;
}

// The count falls at this call, although GL keeps a program that is still in use until it is no
// longer current.
extern "C" void glDeleteProgram(GLuint program) {
  static auto next = Next<void (*)(GLuint)>("glDeleteProgram");
  Deleted(kPrograms, program);
  next(program);
}

extern "C" GLuint glCreateShader(GLenum type) {
  static auto next = Next<GLuint (*)(GLenum)>("glCreateShader");
  const GLuint s = next(type);
  Made(kShaders, s);
  return s;
}

// Likewise counted as gone at once, although a shader still attached to a program lives until it
// is detached.
extern "C" void glDeleteShader(GLuint shader) {
  static auto next = Next<void (*)(GLuint)>("glDeleteShader");
  Deleted(kShaders, shader);
  next(shader);
}

// A sync object is a pointer, not a number, so its address serves as the name; a failed call gives
// null, which Made ignores.
extern "C" GLsync glFenceSync(GLenum condition, GLbitfield flags) {
  static auto next = Next<GLsync (*)(GLenum, GLbitfield)>("glFenceSync");
  GLsync s = next(condition, flags);
  Made(kSyncs, reinterpret_cast<std::uintptr_t>(s));
  return s;
}

extern "C" void glDeleteSync(GLsync sync) {
  static auto next = Next<void (*)(GLsync)>("glDeleteSync");
  // Struck off first because the address may be reused as soon as the real call frees it.
  Deleted(kSyncs, reinterpret_cast<std::uintptr_t>(sync));
  next(sync);
}

// The window is an X11 id passed as an integer of pointer size, which spares this file the X11
// headers.
extern "C" EGLSurface eglCreateWindowSurface(EGLDisplay dpy, EGLConfig config, std::uintptr_t window,
                                             const EGLint* attribs) {
  static auto next = Next<EGLSurface (*)(EGLDisplay, EGLConfig, std::uintptr_t, const EGLint*)>("eglCreateWindowSurface");
  EGLSurface s = next(dpy, config, window, attribs);
  Made(kEglSurfaces, reinterpret_cast<std::uintptr_t>(s));
  return s;
}

// All three ways of making a surface report to the same set, so eglDestroySurface need not know
// which one made it.
extern "C" EGLSurface eglCreatePbufferSurface(EGLDisplay dpy, EGLConfig config, const EGLint* attribs) {
  static auto next = Next<EGLSurface (*)(EGLDisplay, EGLConfig, const EGLint*)>("eglCreatePbufferSurface");
  EGLSurface s = next(dpy, config, attribs);
  Made(kEglSurfaces, reinterpret_cast<std::uintptr_t>(s));
  return s;
}

// Unlike the two calls above, this one takes attributes of pointer size, so its list cannot be
// declared as EGLint.
extern "C" EGLSurface eglCreatePlatformWindowSurface(EGLDisplay dpy, EGLConfig config, void* window,
                                                     const std::intptr_t* attribs) {
  static auto next =
      Next<EGLSurface (*)(EGLDisplay, EGLConfig, void*, const std::intptr_t*)>("eglCreatePlatformWindowSurface");
  EGLSurface s = next(dpy, config, window, attribs);
  Made(kEglSurfaces, reinterpret_cast<std::uintptr_t>(s));
  return s;
}

extern "C" EGLBoolean eglDestroySurface(EGLDisplay dpy, EGLSurface surface) {
  static auto next = Next<EGLBoolean (*)(EGLDisplay, EGLSurface)>("eglDestroySurface");
  Deleted(kEglSurfaces, reinterpret_cast<std::uintptr_t>(surface));
  return next(dpy, surface);
}

// EGL_NO_CONTEXT, the result of a failed call, is null and so is not counted.
extern "C" EGLContext eglCreateContext(EGLDisplay dpy, EGLConfig config, EGLContext share, const EGLint* attribs) {
  static auto next = Next<EGLContext (*)(EGLDisplay, EGLConfig, EGLContext, const EGLint*)>("eglCreateContext");
  EGLContext c = next(dpy, config, share, attribs);
  Made(kEglContexts, reinterpret_cast<std::uintptr_t>(c));
  return c;
}

extern "C" EGLBoolean eglDestroyContext(EGLDisplay dpy, EGLContext context) {
  static auto next = Next<EGLBoolean (*)(EGLDisplay, EGLContext)>("eglDestroyContext");
  Deleted(kEglContexts, reinterpret_cast<std::uintptr_t>(context));
  return next(dpy, context);
}
