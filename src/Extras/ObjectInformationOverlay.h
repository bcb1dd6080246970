#pragma once
// Texts of the object-information overlay and two log dumps. The selection and the pick live in
// the default font object (CDefaultFont in Graphics/Font.h), the object-tree dump in Object.

#include <string>

#include "Platform/D3DX9Math.h"

class CLog;
class Mesh;

// "S: " and the mesh's vertex elements by its FVF ("POSITION ", "NORMAL ", "TEXCOORD0(2) ", ...),
// then " S: TANGENT BINORMAL " when its material reads tangents and " S: TEXCOORD0(3) BLENDINDICES "
// when it has bones.
std::string DescribeVertexFormat(const Mesh& mesh);
// The four values as "%.2f %.2f %.2f %.2f".
std::string FormatColorText(float r, float g, float b, float a);
// Writes the matrix's four rows to the log, each as "%f %f %f %f\n".
void DumpMatrixToLog(CLog& log, const D3DXMATRIX& matrix);
