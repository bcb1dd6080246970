#include "Extras/VertexAttributes.h"

#include "Platform/D3DX9Mesh.h"

bool GetFvfAttributes(FvfAttributes& a, DWORD fvf) {
  a = FvfAttributes{};
  if ((fvf & D3DFVF_POSITION_MASK) != D3DFVF_XYZ || (fvf & D3DFVF_PSIZE)) return false;
  GetFvfLayout(a.layout, fvf);
  if (a.layout.texCoordCount > 8) return false;
  a.hasDiffuse = (fvf & D3DFVF_DIFFUSE) != 0;
  a.hasSpecular = (fvf & D3DFVF_SPECULAR) != 0;
  a.specularOffset = a.layout.diffuseOffset + (a.hasDiffuse ? 4 : 0);
  std::uint32_t end = a.specularOffset + (a.hasSpecular ? 4 : 0);
  for (std::uint32_t set = 0; set < a.layout.texCoordCount; ++set) {
    static const std::uint32_t kFloats[4] = {2, 3, 4, 1};  // by D3DFVF_TEXTUREFORMATn
    a.texOffset[set] = end;
    a.texFloats[set] = kFloats[(fvf >> (16 + 2 * set)) & 3];
    end += 4 * a.texFloats[set];
  }
  a.stride = D3DXGetFVFVertexSize(fvf);
  // The layout and the code's own size must agree, or the parts would be read out of place.
  return (a.layout.texCoordCount == 0 || a.texOffset[0] == a.layout.texCoordOffset) && end == a.stride;
}
