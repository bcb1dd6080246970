// The mesh extras: format conversion, index copies, blend data, tangent input, frustum tests,
// triangle sorting, buffer ordering and the optimisation switch.

#include "../scene/SceneFixture.h"
#include "ClipperFixture.h"
#include "Graphics/Material.h"
#include "Platform/D3DX9Mesh.h"
#include "Platform/MeshMender.h"
#include "Scene/Camera.h"
#include "Scene/GeomObject.h"
#include "Scene/Mesh.h"
#include "Scene/Scene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <numeric>
#include <random>

using namespace cliptest;
using scenetest::SceneFixture;

namespace {

// The value is not zero, so a clearing that runs past the end of a buffer shows up just as a copy
// that does.
constexpr std::uint8_t kGuard = 0xA5;

// A buffer whose lock hands out its bytes followed by guard bytes, to see that a fill stays
// inside the size it describes.
template <class TInterface, class TDesc>
class GuardedBuffer final : public TInterface {
 public:
  // The whole store, not just the 64 bytes past the end, starts as guard bytes. A zero found later
  // inside the described size was therefore written by the fill. The size argument replaces the
  // one in the description, so the two cannot disagree.
  GuardedBuffer(UINT size, const TDesc& desc) : m_bytes(size + 64, kGuard), m_desc(desc) { m_desc.Size = size; }
  HRESULT QueryInterface(REFIID, void** object) override {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  // The count is a dummy: a release never destroys the object, since the tests hold these buffers
  // as local variables and their scope ends them.
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  HRESULT GetDevice(IDirect3DDevice9**) override { return D3DERR_INVALIDCALL; }
  DWORD SetPriority(DWORD) override { return 0; }
  DWORD GetPriority() override { return 0; }
  void PreLoad() override {}
  D3DRESOURCETYPE GetType() override { return m_desc.Type; }
  // Offset, length and flags are ignored, and the caller gets the start of the store even if it
  // asks for a later part. The length is not enforced here either; an overrun shows only through
  // the guard bytes.
  HRESULT Lock(UINT, UINT, void** data, DWORD) override {
    *data = m_bytes.data();
    ++m_locks;
    return D3D_OK;
  }
  HRESULT Unlock() override {
    ++m_unlocks;
    return D3D_OK;
  }
  HRESULT GetDesc(TDesc* desc) override {
    *desc = m_desc;
    return D3D_OK;
  }
  // Looks at the 64 bytes from the described size on. A write that lands further out, or one that
  // happens to store the guard value, is not seen.
  bool GuardIntact() const {
    return std::all_of(m_bytes.begin() + m_desc.Size, m_bytes.end(), [](std::uint8_t b) { return b == kGuard; });
  }
  const std::uint8_t* Bytes() const { return m_bytes.data(); }
  int m_locks = 0, m_unlocks = 0;

 private:
  std::vector<std::uint8_t> m_bytes;
  TDesc m_desc;
};
using GuardedIndexBuffer = GuardedBuffer<IDirect3DIndexBuffer9, D3DINDEXBUFFER_DESC>;
using GuardedVertexBuffer = GuardedBuffer<IDirect3DVertexBuffer9, D3DVERTEXBUFFER_DESC>;

// The vertex format in the description is the one the tests vary to choose what the mesh must
// convert to; it may be 0 for a buffer without a fixed format.
GuardedVertexBuffer VertexBufferOf(UINT size, DWORD fvf) {
  D3DVERTEXBUFFER_DESC d{D3DFMT_VERTEXDATA, D3DRTYPE_VERTEXBUFFER, 0, D3DPOOL_SYSTEMMEM, size, fvf};
  return GuardedVertexBuffer(size, d);
}

// The format, 16 or 32 bits per index, decides how many whole indices the size has room for: 12
// bytes hold six of the one or three of the other.
GuardedIndexBuffer IndexBufferOf(UINT size, D3DFORMAT format) {
  D3DINDEXBUFFER_DESC d{format, D3DRTYPE_INDEXBUFFER, 0, D3DPOOL_SYSTEMMEM, size};
  return GuardedIndexBuffer(size, d);
}

// A mesh made by hand in the format, its parts linear in the positions; no buffers.
void FillMesh(Mesh& mesh, DWORD fvf, const std::vector<D3DXVECTOR3>& positions) {
  // The part offsets and the stride both come from the format code, so one helper serves every
  // layout the conversion test needs.
  const FormatParts f(fvf);
  mesh.m_dwFVF = fvf;
  mesh.m_nVertexSize = f.stride;
  mesh.m_nVertexCount = static_cast<std::uint32_t>(positions.size());
  mesh.m_pVertexData = std::make_shared<std::vector<std::uint8_t>>(positions.size() * f.stride);
  // Since each part is a linear function of the position, a reader can work out what a vertex
  // should hold from the position stored in it, without keeping the source at hand.
  for (size_t i = 0; i < positions.size(); ++i) WriteLinearVertex(f, positions[i], mesh.m_pVertexData->data() + i * f.stride);
}

// Takes the least corner and the greatest one and stores all eight combinations of their
// coordinates, these two first. The frustum tests read the box from these corners, not from the
// vertex data.
void SetBox(Mesh& mesh, const D3DXVECTOR3& a, const D3DXVECTOR3& b) {
  const D3DXVECTOR3 corners[8] = {{a.x, a.y, a.z}, {b.x, b.y, b.z}, {a.x, a.y, b.z}, {a.x, b.y, b.z},
                                  {b.x, a.y, b.z}, {b.x, a.y, a.z}, {b.x, b.y, a.z}, {a.x, b.y, a.z}};
  std::copy(std::begin(corners), std::end(corners), mesh.m_corners);
}

// The planes of the box -10 <= x, y <= 10, 0 <= z <= 10.
void BoxPlanes(D3DXPLANE planes[6]) {
  // The normals point inwards, so a point is inside when a*x + b*y + c*z + d is positive for all
  // six. A point at z = 11 gives -11 + 10 = -1 for the last plane and is outside.
  const D3DXPLANE box[6] = {{1, 0, 0, 10}, {-1, 0, 0, 10}, {0, -1, 0, 10}, {0, 1, 0, 10}, {0, 0, 1, 0}, {0, 0, -1, 10}};
  std::copy(std::begin(box), std::end(box), planes);
}

const std::vector<D3DXVECTOR3> kPositions = {{1, 2, 3}, {-4, 5, 0.5f}, {7, -1, 2}};

}  // namespace

// What a converted vertex holds: position, normal, diffuse colour and the first three sets that both
// formats have, each at the smaller size; the rest zero.
TEST_F(ClipperFixture, VerticesConvertPartByPart) {
  struct Case {
    const char* name;
    DWORD from, to;
  } cases[] = {
      {"normal and one set to colour and two sets", D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1,
       D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX2},
      {"a three-float set before a pair", D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX2 | D3DFVF_TEXCOORDSIZE3(0),
       D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX2},
      {"pairs into wider sets", D3DFVF_XYZ | D3DFVF_TEX2,
       D3DFVF_XYZ | D3DFVF_TEX2 | D3DFVF_TEXCOORDSIZE4(0) | D3DFVF_TEXCOORDSIZE1(1)},
      {"both colours without texture coordinates", D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_SPECULAR,
       D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX1},
      {"four sets down to one", D3DFVF_XYZ | D3DFVF_TEX4, D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1},
      {"four sets to four: the fourth stays zero", D3DFVF_XYZ | D3DFVF_TEX4, D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Mesh mesh;
    FillMesh(mesh, c.from, kPositions);
    const FormatParts from(c.from), to(c.to);
    // Checks the helper's layout against D3DX first, because the offsets used below are only as
    // good as that layout.
    ASSERT_EQ(to.stride, D3DXGetFVFVertexSize(c.to));
    // Room for exactly three vertices, so the guard bytes begin straight after the last one.
    GuardedVertexBuffer buffer = VertexBufferOf(3 * to.stride, c.to);
    ASSERT_EQ(mesh.FillVertexBuffer(&buffer), D3D_OK);
    EXPECT_EQ(buffer.m_unlocks, 1);
    EXPECT_TRUE(buffer.GuardIntact());
    for (size_t v = 0; v < kPositions.size(); ++v) {
      SCOPED_TRACE(v);
      const std::uint8_t* out = buffer.Bytes() + v * to.stride;
      D3DXVECTOR3 p;
      std::memcpy(&p, out, 12);
      EXPECT_EQ(p, kPositions[v]);
      // The parts the source has read as the source wrote them; the others read zero.
      FormatParts kept(c.to);
      // Starting from the target format keeps the target's offsets; only the parts expected to
      // hold source data are then left switched on.
      kept.hasNormal = from.hasNormal && to.hasNormal;
      kept.hasDiffuse = from.hasDiffuse && to.hasDiffuse;
      kept.hasSpecular = false;  // the second colour is never carried over
      kept.sets = std::min({from.sets, to.sets, 3u});
      // The smaller size wins for each set. Pairs going into a four-float and a one-float set give
      // 2 and 1: two floats of the first set are copied and one of the second.
      for (std::uint32_t s = 0; s < kept.sets; ++s) kept.texFloats[s] = std::min(from.texFloats[s], to.texFloats[s]);
      const LinearErrors e = LinearError(kept, out);
      EXPECT_EQ(e.floats, 0);
      // Floats are copied and must match exactly. Colours get a tolerance because each channel of
      // a D3DCOLOR is a whole byte, so the linear value behind it was rounded.
      EXPECT_LE(e.colours, 0.5f);
      // Tells whether a range of the converted vertex was cleared. Bytes the fill skipped would
      // still hold the guard value and fail this.
      auto zero = [out](std::uint32_t offset, std::uint32_t bytes) {
        return std::all_of(out + offset, out + offset + bytes, [](std::uint8_t b) { return b == 0; });
      };
      if (to.hasNormal && !kept.hasNormal) {
        EXPECT_TRUE(zero(to.normal, 12));
      }
      if (to.hasDiffuse && !kept.hasDiffuse) {
        EXPECT_TRUE(zero(to.diffuse, 4));
      }
      // This applies even when the source has a second colour, because that part was switched off
      // above for every case.
      if (to.hasSpecular && !kept.hasSpecular) {
        EXPECT_TRUE(zero(to.specular, 4));
      }
      for (std::uint32_t s = 0; s < to.sets; ++s) {
        // Checks the tail of each set as well as whole sets without a source. With two floats
        // copied into a four-float set, the last 8 bytes must be zero; a set past the third has
        // nothing copied and must be zero throughout.
        const std::uint32_t copied = s < kept.sets ? kept.texFloats[s] : 0;
        EXPECT_TRUE(zero(to.texOffset[s] + 4 * copied, 4 * (to.texFloats[s] - copied))) << "set " << s;
      }
    }
  }
}

TEST_F(ClipperFixture, VertexCopiesStayInsideTheirRoom) {
  // The source vertex takes 12 + 12 + 8 = 32 bytes, so the three of them make 96. The other format
  // takes 12 + 4 = 16.
  const DWORD fvf = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1, other = D3DFVF_XYZ | D3DFVF_DIFFUSE;
  Mesh mesh;
  FillMesh(mesh, fvf, kPositions);
  struct Case {
    const char* name;
    DWORD to;
    UINT size;
    HRESULT result;
    // With the same format, or format 0, the bytes are copied raw up to the smaller of the two
    // sizes, even if that cuts a vertex: 40 bytes are one vertex and a quarter of the next. It is
    // 0 where the layout changes or the fill is refused, and the comparison then checks nothing.
    UINT kept;  // bytes that equal the source's
  } cases[] = {
      {"own format, smaller", fvf, 40, D3D_OK, 40},
      {"format 0, larger", 0, 200, D3D_OK, 96},
      {"another format, two and a half vertices", other, 40, D3D_OK, 0},
      {"pre-transformed", D3DFVF_XYZRHW | D3DFVF_DIFFUSE, 60, D3DERR_INVALIDCALL, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GuardedVertexBuffer buffer = VertexBufferOf(c.size, c.to);
    EXPECT_EQ(mesh.FillVertexBuffer(&buffer), c.result);
    EXPECT_TRUE(buffer.GuardIntact());
    // The refused format must be unlocked too: an early return between lock and unlock would leave
    // the buffer locked.
    EXPECT_EQ(buffer.m_unlocks, 1);
    EXPECT_EQ(std::memcmp(buffer.Bytes(), mesh.m_pVertexData->data(), c.kept), 0);
  }
  // Two whole vertices of 16 bytes, the half one after them cleared.
  GuardedVertexBuffer buffer = VertexBufferOf(40, other);
  ASSERT_EQ(mesh.FillVertexBuffer(&buffer), D3D_OK);
  D3DXVECTOR3 second;
  std::memcpy(&second, buffer.Bytes() + 16, 12);
  EXPECT_EQ(second, kPositions[1]);
  EXPECT_TRUE(std::all_of(buffer.Bytes() + 32, buffer.Bytes() + 40, [](std::uint8_t b) { return b == 0; }));
}

TEST_F(ClipperFixture, IndexCopiesStayInsideTheirRoom) {
  Mesh mesh;
  FillMesh(mesh, D3DFVF_XYZ, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}});
  // Two triangles sharing an edge give six indices, 12 bytes in the mesh's 16-bit list.
  mesh.m_pIndexData = std::make_shared<std::vector<std::uint16_t>>(std::vector<std::uint16_t>{0, 1, 2, 2, 1, 3});
  mesh.m_nTriangleCount = 2;
  struct Case {
    const char* name;
    D3DFORMAT format;
    UINT size;
    // Only whole indices count, so 5 bytes have room for two 16-bit ones. In the roomy 32-bit case
    // there is space for eight, but the mesh has just six to give.
    std::vector<std::uint32_t> expected;
  } cases[] = {
      {"16-bit, room for all", D3DFMT_INDEX16, 12, {0, 1, 2, 2, 1, 3}},
      {"16-bit, room for two", D3DFMT_INDEX16, 4, {0, 1}},
      {"16-bit, an odd size", D3DFMT_INDEX16, 5, {0, 1}},
      {"32-bit, room for all", D3DFMT_INDEX32, 32, {0, 1, 2, 2, 1, 3}},
      {"32-bit, room for three", D3DFMT_INDEX32, 12, {0, 1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GuardedIndexBuffer buffer = IndexBufferOf(c.size, c.format);
    EXPECT_EQ(mesh.FillIndexBuffer(&buffer), D3D_OK);
    EXPECT_TRUE(buffer.GuardIntact());
    for (size_t i = 0; i < c.expected.size(); ++i) {
      std::uint32_t value = 0;
      // For 32-bit buffers all four bytes are read, so the upper half must have been written as
      // zero; guard bytes left there would spoil the value.
      std::memcpy(&value, buffer.Bytes() + i * (c.format == D3DFMT_INDEX32 ? 4 : 2), c.format == D3DFMT_INDEX32 ? 4 : 2);
      EXPECT_EQ(value, c.expected[i]) << i;
    }
  }
  std::uint8_t room[16];
  std::fill(std::begin(room), std::end(room), kGuard);
  // The room is given in bytes and the result is the number of bytes copied. Unlike whole-index
  // counting, this copy may stop in the middle of an index.
  EXPECT_EQ(mesh.CopyIndices(room, 5), 5u);
  const std::uint8_t expected[6] = {0, 0, 1, 0, 2, kGuard};  // the fifth byte is the low half of index 2
  EXPECT_TRUE(std::equal(expected, expected + 6, room));
  // With more room than data the copy ends at the 12 bytes of the list, and the byte after them
  // keeps its guard value.
  EXPECT_EQ(mesh.CopyIndices(room, 16), 12u);
  EXPECT_EQ(room[12], kGuard);
  EXPECT_EQ(mesh.GetIndexCount(), 6u);
  EXPECT_EQ(mesh.GetIndex(5), 3u);
}

TEST_F(ClipperFixture, BlendDataLeavesOnlyTheLayoutItHandles) {
  // The one layout that is split: the fourth blend value is not a float but four byte-sized bone
  // indices, which is what the UBYTE4 flag says.
  const DWORD handled = D3DFVF_XYZB4 | D3DFVF_LASTBETA_UBYTE4 | D3DFVF_NORMAL | D3DFVF_TEX1;
  struct Case {
    const char* name;
    DWORD fvf;
  } untouched[] = {
      {"plain position", D3DFVF_XYZ | D3DFVF_NORMAL},
      {"pre-transformed", D3DFVF_XYZRHW | D3DFVF_DIFFUSE},
      {"one weight", D3DFVF_XYZB1 | D3DFVF_NORMAL},
      {"two weights", D3DFVF_XYZB2},
      {"three weights", D3DFVF_XYZB3 | D3DFVF_TEX1},
      {"four weights, no byte indices", D3DFVF_XYZB4 | D3DFVF_NORMAL},
      {"colour-packed indices", D3DFVF_XYZB4 | D3DFVF_LASTBETA_D3DCOLOR},
      {"both index flags", D3DFVF_XYZB4 | D3DFVF_LASTBETA_UBYTE4 | D3DFVF_LASTBETA_D3DCOLOR},
      {"five weights", D3DFVF_XYZB5 | D3DFVF_LASTBETA_UBYTE4},
      {"four values with a w position", D3DFVF_XYZW | D3DFVF_LASTBETA_UBYTE4},
  };
  for (const Case& c : untouched) {
    SCOPED_TRACE(c.name);
    Mesh mesh;
    const UINT stride = D3DXGetFVFVertexSize(c.fvf);
    mesh.m_dwFVF = c.fvf, mesh.m_nVertexSize = stride, mesh.m_nVertexCount = 2;
    mesh.m_pVertexData = std::make_shared<std::vector<std::uint8_t>>(2 * stride);
    // Rising byte values make any shift or partial rewrite of the data visible in the comparison
    // below.
    std::iota(mesh.m_pVertexData->begin(), mesh.m_pVertexData->end(), std::uint8_t(1));
    const std::vector<std::uint8_t> before = *mesh.m_pVertexData;
    EXPECT_FALSE(mesh.ExtractBlendData());
    EXPECT_EQ(mesh.m_dwFVF, c.fvf);
    EXPECT_EQ(mesh.m_nVertexSize, stride);
    EXPECT_EQ(*mesh.m_pVertexData, before);
    EXPECT_TRUE(mesh.m_blendData.empty());
  }

  // Position, three weights, four byte indices, normal, one set: 48 bytes become 32 and 16.
  ASSERT_EQ(D3DXGetFVFVertexSize(handled), 48u);
  // Mirrors the 48-byte vertex: 12 for the position, 12 for the weights, 4 for the indices, 12 for
  // the normal and 8 for the set. All members align to 4 bytes or less, so there is no padding and
  // the array can be copied as vertex data.
  struct Raw {
    float position[3], weights[3];
    std::uint8_t bones[4];
    float normal[3], uv[2];
  } raw[2] = {{{1, 2, 3}, {0.5f, 0.25f, 0.125f}, {1, 2, 3, 4}, {0, 0, 1}, {0.1f, 0.2f}},
              {{4, 5, 6}, {1, 0, 0}, {7, 0, 0, 0}, {0, 1, 0}, {0.3f, 0.4f}}};
  Mesh mesh;
  mesh.m_dwFVF = handled, mesh.m_nVertexSize = 48, mesh.m_nVertexCount = 2;
  mesh.m_pVertexData = std::make_shared<std::vector<std::uint8_t>>(reinterpret_cast<std::uint8_t*>(raw),
                                                                   reinterpret_cast<std::uint8_t*>(raw) + sizeof raw);
  // Sized for the old layout, 2 * 48 bytes, so the later check for 64 bytes fails if the mesh
  // keeps this buffer as it is.
  mesh.m_pVertexBuffer = CVertexBufferManager::Instance()->CreateBuffer(96, handled, 0, D3DPOOL_DEFAULT, false, "Old");
  ASSERT_TRUE(mesh.ExtractBlendData());
  EXPECT_EQ(mesh.m_dwFVF, DWORD(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1));
  EXPECT_EQ(mesh.m_nVertexSize, 32u);
  ASSERT_EQ(mesh.m_blendData.size(), 2u);
  for (int v = 0; v < 2; ++v) {
    const std::uint8_t* out = mesh.m_pVertexData->data() + 32 * v;
    EXPECT_EQ(std::memcmp(out, raw[v].position, 12), 0);
    // Normal and texture coordinates lie side by side in both layouts, so one comparison of 12 + 8
    // bytes covers them. They move from offset 28 to 12.
    EXPECT_EQ(std::memcmp(out + 12, raw[v].normal, 20), 0);
    EXPECT_EQ(std::memcmp(mesh.m_blendData[v].weights, raw[v].weights, 12), 0);
    EXPECT_EQ(std::memcmp(mesh.m_blendData[v].bones, raw[v].bones, 4), 0);
  }
  // Two vertices of 32 bytes each.
  ASSERT_EQ(mesh.m_pVertexBuffer->GetSize(), 64u) << "the buffer follows the data";
  EXPECT_EQ(std::memcmp(mesh.m_pVertexBuffer->Lock(false), mesh.m_pVertexData->data(), 64), 0);
  EXPECT_TRUE(mesh.m_dwVertexUsage & D3DUSAGE_DYNAMIC) << "the skinning rewrites it every frame";
}

TEST_F(ClipperFixture, TangentInputAsThePreparationBuildsIt) {
  const DWORD fvf = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX2;
  struct Vertex {
    float p[3], n[3], uv0[2], uv1[2];
  } vertices[2] = {{{1, 2, 3}, {0, 0, 0}, {0.1f, 0.2f}, {0.7f, 0.8f}}, {{4, 5, 6}, {0, 2, 0}, {0.3f, 0.4f}, {0.5f, 0.6f}}};
  Mesh mesh;
  mesh.m_dwFVF = fvf, mesh.m_nVertexSize = sizeof(Vertex), mesh.m_nVertexCount = 2;
  mesh.m_pVertexData = std::make_shared<std::vector<std::uint8_t>>(reinterpret_cast<std::uint8_t*>(vertices),
                                                                   reinterpret_cast<std::uint8_t*>(vertices + 2));
  Material material;
  for (std::uint16_t set : {0, 1}) {
    SCOPED_TRACE(set);
    // The bump map's set index picks which texture coordinates become s and t. The two sets hold
    // different numbers, so reading the wrong one fails.
    material.m_effect.m_bumpMap.texCoordIndex = set;
    mesh.m_pMaterial = &material;
    std::vector<platform::MenderVertex> records;
    mesh.FillTangentInput(false, records);
    ASSERT_EQ(records.size(), 2u);
    for (int v = 0; v < 2; ++v) {
      EXPECT_EQ(records[v].pos, D3DXVECTOR3(vertices[v].p[0], vertices[v].p[1], vertices[v].p[2]));
      const float* uv = set ? vertices[v].uv1 : vertices[v].uv0;
      EXPECT_EQ(records[v].s, uv[0]);
      EXPECT_EQ(records[v].t, uv[1]);
    }
    // A zero normal has no direction to build a tangent frame on, so (0, 0, 1) stands in for it. A
    // normal that is merely not of unit length passes through unchanged, as the next check shows.
    EXPECT_EQ(records[0].normal, D3DXVECTOR3(0, 0, 1)) << "a zero normal";
    EXPECT_EQ(records[1].normal, D3DXVECTOR3(0, 2, 0));
  }
}

TEST_F(ClipperFixture, FrustumTestsOfTheBox) {
  D3DXPLANE planes[6];
  BoxPlanes(planes);
  // The expected results follow one rule: a box is out as soon as some plane has no corner
  // strictly in front of it. The box round everything has no corner inside the frustum and still
  // counts as in. The one at x = 10 to 12 has distances 0 and -2 from the right plane and is out,
  // so touching is not enough.
  struct Case {
    const char* name;
    D3DXVECTOR3 min, max;
    bool inside;
  } cases[] = {
      {"inside", {-1, -1, 1}, {1, 1, 2}, true},
      {"across the left plane", {-15, -1, 1}, {-5, 1, 2}, true},
      {"round the whole box", {-50, -50, -50}, {50, 50, 50}, true},
      {"beyond the far plane", {-1, -1, 11}, {1, 1, 12}, false},
      {"behind the near plane", {-1, -1, -3}, {1, 1, -1}, false},
      {"flat on the near plane", {-1, -1, 0}, {1, 1, 0}, false},
      {"touching the right plane from outside", {10, -1, 1}, {12, 1, 2}, false},
  };
  GeomObject owner("Owner");
  D3DXMatrixTranslation(&owner.m_world, 0, 0, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh mesh for each case, so no cached result from the case before can answer for this
    // one.
    Mesh mesh;
    mesh.m_pOwner = &owner;
    SetBox(mesh, c.min, c.max);
    EXPECT_EQ(mesh.IsInFrustum(planes), c.inside);
    // The cached test takes no planes as an argument; it reads this global, which must be filled
    // before the call.
    std::copy(planes, planes + 6, CurrentFrustum);
    EXPECT_EQ(mesh.TestFrustumCached(), c.inside);
  }
  // The owner's world matrix moves the box: out beyond the far plane.
  Mesh mesh;
  mesh.m_pOwner = &owner;
  SetBox(mesh, {-1, -1, 1}, {1, 1, 2});
  // The corners stay at z = 1 to 2, but the world matrix puts them at 21 to 22, past the far plane
  // at 10.
  D3DXMatrixTranslation(&owner.m_world, 0, 0, 20);
  EXPECT_FALSE(mesh.IsInFrustum(planes));
}

// The cache holds while the planes and the matrix the box is tested under stay; the cache's
// world transform alone does not key it.
TEST_F(ClipperFixture, CachedFrustumTestKeysOnTheMatrixItTestsWith) {
  D3DXPLANE planes[6];
  BoxPlanes(planes);
  std::copy(planes, planes + 6, CurrentFrustum);
  GeomObject owner("Owner");
  D3DXMatrixIdentity(&owner.m_world);
  D3DXMATRIX stateWorld;
  // Far outside the frustum on purpose: had the test used the state cache's world matrix, the very
  // first step would already give false.
  D3DXMatrixTranslation(&stateWorld, 100, 0, 0);
  cache->SetTransform(D3DTS_WORLD, stateWorld);
  Mesh mesh;
  mesh.m_pOwner = &owner;
  SetBox(mesh, {-1, -1, 1}, {1, 1, 2});

  // The steps share one mesh and its cached result, so their order matters. Moving the box to z =
  // 20 leaves the old true in place. Shifting the owner by -0.5 forces a test at 19.5 to 20.5,
  // which is out; shifting it by -15 instead puts the box at 5 to 6, which is in.
  struct Step {
    const char* name;
    std::function<void()> change;
    bool expected;
  } steps[] = {
      {"first test", [] {}, true},
      {"box moved without the planes or matrix: the last result", [&] { SetBox(mesh, {-1, -1, 20}, {1, 1, 21}); },
       true},
      {"the owner moves: tested again", [&] { D3DXMatrixTranslation(&owner.m_world, 0, 0, -0.5f); }, false},
      {"back where it was", [&] { D3DXMatrixTranslation(&owner.m_world, 0, 0, -15); }, true},
      {"the state cache's world alone changes: the last result",
       [&] {
         // With the owner still at -15 this box lies at z = -14 to -13, so a new test would give
         // false. The expected true can only be the remembered result.
         SetBox(mesh, {-1, -1, 1}, {1, 1, 2});
         D3DXMATRIX elsewhere;
         D3DXMatrixTranslation(&elsewhere, 0, 0, 500);
         cache->SetTransform(D3DTS_WORLD, elsewhere);
       },
       true},
      {"the planes change", [&] { CurrentFrustum[Camera::kPlaneFar].d = -20; }, false},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.change();
    EXPECT_EQ(mesh.TestFrustumCached(), step.expected);
  }
}

TEST_F(ClipperFixture, TrianglesSortByMeanDistance) {
  // Four triangles along x, the eye at the origin after the world matrix moves them by +10 in x.
  std::vector<D3DXVECTOR3> positions;
  // Each triangle's mean x is its start plus 1/3. The starts are out of order, so neither sorting
  // direction matches the order in the list.
  for (float x : {3.0f, 0.0f, 9.0f, 6.0f})
    positions.insert(positions.end(), {{x, 0, 0}, {x + 1, 0, 0}, {x, 1, 0}});
  MakeSource(positions, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
  Mesh mesh;
  FillMesh(mesh, D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1, positions);
  // The mesh holds the indices twice, in this buffer and in its own list below; the sort has to
  // reorder both alike.
  mesh.m_pIndexBuffer = indexBuffer;
  mesh.m_pIndexData = std::make_shared<std::vector<std::uint16_t>>(std::vector<std::uint16_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
  mesh.m_nTriangleCount = 4;
  D3DXMATRIX world;
  D3DXMatrixTranslation(&world, -10, 0, 0);  // all at negative x: the nearest is the one of largest x
  // Brings the buffer up to date first, so that finding it not uploaded after the sort means the
  // sort marked it as changed.
  indexBuffer->Update();
  struct Case {
    bool backToFront;
    // The world matrix takes the starts 3, 0, 9 and 6 to -7, -10, -1 and -4. The farthest is the
    // triangle at 0, whose first index is 3, then those with first indices 0, 9 and 6.
    std::vector<std::uint16_t> order;  // first index of each triangle
  } cases[] = {{true, {3, 0, 9, 6}}, {false, {6, 9, 0, 3}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.backToFront);
    // The second case sorts what the first one left, so the result must not depend on the order
    // the triangles come in.
    mesh.SortTriangles(D3DXVECTOR3(0, 0, 0), world, c.backToFront);
    EXPECT_FALSE(indexBuffer->IsUploaded());
    std::vector<std::uint16_t> firsts;
    for (std::uint32_t t = 0; t < 4; ++t) {
      firsts.push_back(mesh.GetIndex(3 * t));
      // Triangles move as a whole; changing the order of the corners within one could flip its
      // winding.
      EXPECT_EQ(mesh.GetIndex(3 * t + 1), mesh.GetIndex(3 * t) + 1);
    }
    EXPECT_EQ(firsts, c.order);
    // Twelve indices of two bytes each.
    EXPECT_EQ(std::memcmp(mesh.m_pIndexData->data(), indexBuffer->Lock(false), 24), 0) << "the file list follows";
  }
}

TEST_F(ClipperFixture, MeshesOrderByThePoolBufferHoldingThem) {
  auto* pool = CVertexBufferManager::Instance();
  Mesh a, b, c, none;
  // The buffers of A and B share a format but not a size, and C's format is made between them, so
  // equal ids for A and B come from the format and not from the size or the order of creation.
  a.m_pVertexBuffer = pool->CreateBuffer(64, D3DFVF_XYZ, D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, false, "A");
  c.m_pVertexBuffer = pool->CreateBuffer(64, D3DFVF_XYZ | D3DFVF_NORMAL, D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, false, "C");
  b.m_pVertexBuffer = pool->CreateBuffer(32, D3DFVF_XYZ, D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, false, "B");
  EXPECT_EQ(a.GetVertexBufferId(), b.GetVertexBufferId()) << "one pool buffer of that format";
  EXPECT_LT(a.GetVertexBufferId(), c.GetVertexBufferId());
  std::vector<Mesh*> meshes = {&none, &c, &b, &a};
  // A and B have equal ids, so neither is less than the other and the stable sort keeps them as
  // they came, B before A. The mesh without a buffer goes last.
  std::stable_sort(meshes.begin(), meshes.end(), [](Mesh* x, Mesh* y) { return x->LessByVertexBufferId(*y); });
  EXPECT_EQ(meshes, (std::vector<Mesh*>{&b, &a, &c, &none}));
  // The test asks for no upload itself, yet a buffer that has been given a pool id must be on the
  // device by now.
  EXPECT_TRUE(a.m_pVertexBuffer->IsUploaded());
  EXPECT_NE(a.m_pVertexBuffer->GetDeviceBuffer(), nullptr);

  c.ReleaseBuffers();
  EXPECT_FALSE(c.m_pVertexBuffer);
  EXPECT_FALSE(c.m_pIndexBuffer);
  // A mesh without a vertex buffer reports the largest 32-bit id, which puts it behind every mesh
  // that has one.
  EXPECT_EQ(c.GetVertexBufferId(), 0xFFFFFFFFu);

  a.m_indexMap = {{3, 30}, {7, 1}};
  EXPECT_EQ(a.MapIndex(3), 30u);
  EXPECT_EQ(a.MapIndex(7), 1u);
  // An index without an entry in the map stands for itself.
  EXPECT_EQ(a.MapIndex(4), 4u);
}

// A grid whose triangles come in a shuffled order, which the build's vertex-cache ordering changes.
TEST_F(SceneFixture, MeshOptimisationSwitchLeavesMeshesInFileOrder) {
  std::vector<scenetest::PNVertex> grid;
  // 12 by 12 cells give 13 * 13 = 169 vertices and 288 triangles, well within 16-bit indices.
  const int n = 12;
  for (int j = 0; j <= n; ++j)
    for (int i = 0; i <= n; ++i) grid.push_back({float(i), float(j), 0, 0, 0, 1, 0, 0});
  std::vector<std::array<std::uint16_t, 3>> triangles;
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      // The cell's corners are v and v + 1 in one row, w and w + 1 in the next. The first cell has
      // v = 0 and w = 13 and yields the triangles 0, 1, 13 and 13, 1, 14.
      const auto v = static_cast<std::uint16_t>(j * (n + 1) + i), w = static_cast<std::uint16_t>(v + n + 1);
      triangles.push_back({v, static_cast<std::uint16_t>(v + 1), w});
      triangles.push_back({w, static_cast<std::uint16_t>(v + 1), static_cast<std::uint16_t>(w + 1)});
    }
  // The fixed seed gives the same shuffle on each run, so the outcome does not vary.
  std::shuffle(triangles.begin(), triangles.end(), std::mt19937(3));
  std::vector<std::uint16_t> indices;
  for (const auto& t : triangles) indices.insert(indices.end(), t.begin(), t.end());
  ScenePack::Scene s;
  scenetest::AddMaterial(s, "M");
  auto* g = scenetest::AddGeom(s, "Grid", "", scenetest::Translation(0, 0, 0));
  auto* frame = g->add_meshframe();
  frame->set_time(0);
  scenetest::AddMesh(frame, "M", grid, indices);
  Write(s, "grid.sss");

  struct Case {
    bool on;
    // Whether the loaded mesh must equal the file's order. Going on, off and on again shows that
    // the switch works both ways within one process.
    bool fileOrder;
  } cases[] = {{true, false}, {false, true}, {true, false}};
  EXPECT_TRUE(g_bMeshOptimisation) << "on at start";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.on);
    // Set before the scene is loaded, since the ordering happens while the meshes are built; each
    // case loads the file into a new scene.
    SetMeshOptimisation(c.on);
    Scene scene(device);
    scene.LoadSceneFile("grid.sss", nullptr);
    GeomObject* object = scene.FindGeomObject("Grid");
    ASSERT_NE(object, nullptr);
    const Mesh& mesh = *object->m_meshes.at(0);
    std::vector<std::uint16_t> drawn(indices.size());
    // The room is passed in bytes, two per index, and the full amount must come back.
    ASSERT_EQ(mesh.CopyIndices(drawn.data(), static_cast<std::uint32_t>(drawn.size() * 2)), drawn.size() * 2);
    EXPECT_EQ(drawn == indices, c.fileOrder);
    // The optimisation renumbers the vertices as well as reordering the triangles, so the vertex
    // data too must differ from the file with the switch on and match it byte for byte with the
    // switch off.
    EXPECT_EQ(std::memcmp(mesh.m_pVertexData->data(), grid.data(), grid.size() * sizeof grid[0]) == 0, c.fileOrder);
  }
  // The switch is global to the process, so it goes back to its starting value for the tests that
  // run afterwards.
  SetMeshOptimisation(true);
}
