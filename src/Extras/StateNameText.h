#pragma once
// Direct3D 9 state names in mixed case and their values as text, for logs and state dumps.

#include "Platform/D3D9.h"

#include <string>

// The state's name without its prefix ("ColorOp"); empty for a state outside the tables.
std::string TextureStageStateName(DWORD state);
std::string RenderStateName(DWORD state);
// "AddressU" to "MaxAnisotropy" for 1 to 10, else "Undefined: <state>".
std::string SamplerStateName(DWORD state);
// The value by its state's meaning: address mode, filter, float or hexadecimal; empty for a
// value outside its table, "Undefined: <state>" for another state.
std::string SamplerStateValueText(DWORD state, DWORD value);
// "View", "Projection", "Texture0".."Texture7", "World".."World3", else "Undefined".
std::string TransformStateName(DWORD state);
// "%i".
std::string IntToString(int value);
// Sixteen values in rows of four, "%f" each, ", " between and "\n" after each row.
std::string MatrixToText(const float* values);
