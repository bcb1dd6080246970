#pragma once
// Everything the system's code takes from the Direct3D 9 extension library.

#include "Platform/D3DX9Math.h"
#include "Platform/D3DX9Mesh.h"
#include "Platform/D3DX9Shader.h"
#include "Platform/D3DX9Effect.h"
#include "Platform/D3DX9Tex.h"
