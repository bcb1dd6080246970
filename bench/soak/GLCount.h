#pragma once
// The live GL and EGL objects of a process, counted by the preloaded soak_glcount library into a
// file the soak reads while the process runs ($SOAK_GL_COUNTS names it).

#include <atomic>
#include <cstdint>

namespace soak {

enum GLKind {
  kTextures,
  kBuffers,
  kFramebuffers,
  kRenderbuffers,
  kVertexArrays,
  kQueries,
  kSamplers,
  kPrograms,
  kShaders,
  kSyncs,
  kEglSurfaces,
  kEglContexts,
  kGLKinds
};

inline const char* const kGLKindNames[kGLKinds] = {"textures", "buffers",  "framebuffers", "renderbuffers",
                                                   "vertex arrays", "queries", "samplers", "programs",
                                                   "shaders", "syncs", "EGL surfaces", "EGL contexts"};

// The file's layout: live objects of each kind (made minus deleted), and, so far, the texels
// GL was handed as RGBA bytes with a level's storage (only the layer's compressed textures
// decoded for speed go that way) and the programs linked.
struct GLCounts {
  std::atomic<std::int64_t> live[kGLKinds];
  std::atomic<std::int64_t> decodedBytes, decodedTextures;  // decodedTextures: their top levels
  std::atomic<std::int64_t> links;
};
static_assert(std::atomic<std::int64_t>::is_always_lock_free, "the counts are shared between processes");

}  // namespace soak
