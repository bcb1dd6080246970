// Complex materials: blending effects and their colour ramps.

#include "Fellbrook.h"

void SetMaterialVector(Material* pMaterial, const std::string& name, float x, float y) {}

void CFellbrook::InitComplexMaterials() {}
