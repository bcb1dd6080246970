#pragma once
// A diagnostic snapshot of the Direct3D device, written into one folder of the current
// directory: render states, texture-stage states of eight stages, the transforms the state cache
// holds, the bound textures as BMP pictures, the fixed-function material and the bound shaders.
// States are written by name, with their values as names where Direct3D enumerates them. Main
// thread, inside the drawing of a frame.

#include <string>

#include "Platform/D3D9.h"

// Writes the device's state into the folder DumpFolderName(folder), made when missing; earlier
// files of the same names are replaced. Reports nothing: a file or picture that cannot be
// written is skipped.
void DumpDeviceState(const std::string& folder);

// The folder name a dump of name uses: one folder of the current directory, whatever the name
// holds. '\', '/' and ':' become '_', every ".." becomes "__", an empty name becomes "_".
std::string DumpFolderName(const std::string& name);

// The dump's name of a render state ("ZEnable"), "Undefined: %u" for a state it does not list.
std::string RenderStateDumpName(D3DRENDERSTATETYPE state);
// The dump's text of a render state's value: "True"/"False", "0x%08x", "%f" of the bits as a
// float, or the name from the state's table (empty when the table lacks the value).
std::string RenderStateDumpValue(D3DRENDERSTATETYPE state, DWORD value);
// The same for the texture-stage states.
std::string TextureStageStateDumpName(D3DTEXTURESTAGESTATETYPE state);
std::string TextureStageStateDumpValue(DWORD value, D3DTEXTURESTAGESTATETYPE state);
