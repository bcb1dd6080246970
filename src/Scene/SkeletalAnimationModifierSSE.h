#pragma once
// Skins a geometry object's meshes on the processor every frame its clock advances: each vertex
// blends up to four bone matrices (offset at set-up x the bone object's world matrix) and its
// world-space position and normal are written into the mesh's drawn vertex buffer, at that
// buffer's stride, leaving its other fields as they are; a mesh with a tangent buffer gets its
// tangents and binormals turned the same way. A mesh with exactly two texture sets is drawn from
// a dynamic buffer of the skin's own layout (position, normal, three sets, the third zero) from
// the pools. The object's world matrix becomes the identity. Bones are the scene's objects named
// in the first mesh's bone list.

#include "D3DApplication/BufferManager.h"
#include "Platform/D3DX9Math.h"
#include "Scene/ObjectModifier.h"
#include "Utils/Timer.h"

#include <cstdint>
#include <memory>
#include <vector>

class GeomObject;
class Object;
class Scene;

class SkeletalAnimationModifierSSE : public ObjectModifier {
 public:
  // One vertex at set-up, laid out for 16-byte loads.
  struct alignas(16) CSourceVertex {
    float position[4];  // world space at set-up, w = 1
    float normal[4];    // world space at set-up, w = 0
    float weights[4];   // normalised to sum 1
    std::int32_t influences;  // bone indices other than 255
    std::uint8_t bones[4];    // 255: none
  };
  // One vertex's tangent frame at set-up: world-space directions, w lanes as the mesh stores them.
  struct alignas(16) CTangentSource {
    float tangent[4];
    float binormal[4];
  };
  struct CMeshSource {
    std::vector<CSourceVertex> vertices;  // one per vertex of the mesh
    std::vector<CTangentSource> tangents;  // one per vertex; empty without a tangent buffer
    // The tangent buffer read at set-up: a new one (made at the first draw that needs it) is read again.
    std::weak_ptr<CManagedVertexBuffer> pTangentBuffer;
  };
  // The drawn layout of a skinned mesh that has exactly two texture sets.
  static constexpr DWORD kSkeletalFVF = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX3;
  static constexpr std::uint32_t kSkeletalStride = 48;
  struct CBone {
    D3DXMATRIX offset;       // inverse of the bone object's world matrix at set-up
    Object* pObject = nullptr;  // not owned; null for an empty slot
  };

  // Enabled, not set up; bones are looked up in pScene.
  explicit SkeletalAnimationModifierSSE(Scene* pScene);

  // Sets up on first use (or when a mesh's vertex count changed), then skins when the clock moved.
  void Apply(Object& object) override;
  std::string GetName() const override { return "SkeletalAnimationModifierSSE"; }

  // Reads every mesh's vertices (and tangent frames) into world space and finds the bones;
  // logged failures skip a mesh or a bone.
  void SetUp(GeomObject& object);
  // The four weights of a vertex from its three stored ones (the fourth makes them sum to 1),
  // divided by their sum.
  static void NormaliseWeights(const float stored[3], float out[4]);

  std::vector<CMeshSource> m_sources;  // by mesh index; empty for meshes left out
  std::vector<CBone> m_bones;          // slot = bone index of the mesh file
  std::vector<D3DXMATRIX> m_palette;   // one per bone slot
  std::int32_t m_boneCount = 0;        // highest bone index + 1
  bool m_bSetUp = false;
  Scene* m_pScene;
  bool m_bEnabled = true;
  bool m_bHasNormals = false;
  // Four lanes at once where the processor has them; the plain loop gives the same within rounding.
  bool m_bVectorPath = true;
  CLocalTimer m_clock;

 private:
  // Reads mesh i's vertices and tangent frames under the object's world matrix.
  void ReadSource(GeomObject& object, std::size_t i);
  // Moves a mesh of exactly two 2-D texture sets to the skeletal layout and buffer.
  static void MakeSkeletalBuffer(GeomObject& object, std::size_t i);
  void Skin(GeomObject& object);
};
