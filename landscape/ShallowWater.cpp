#include "ShallowWater.h"

void WaterSurfaceMesh::Build(GeomObject*) {}
void WaterSurfaceMesh::Draw() {}

void CWaterfallPond::SetupTuning(const std::string&, TuningControl*, bool) {}
void CWaterfallPond::Render() {}

void ShallowWater::SetWaterObject(GeomObject*) {}
void ShallowWater::UpdateWaterPlanes() {}
void ShallowWater::SetEnvironmentTexture(IDirect3DBaseTexture9*) {}
void ShallowWater::SetBumpTexture(IDirect3DBaseTexture9*) {}
void ShallowWater::SetLightSystem(SceneLights*) {}
void ShallowWater::SetEffectFileName(const std::string& name) { m_pond.m_effectFileName = name; }

int ShallowWater::Init(TuningControl&, const std::string&) {
  m_mode = 0;
  return 0;
}

void ShallowWater::AddUnderwaterObject(GeomObject*) {}
void ShallowWater::AddAboveWaterObject(GeomObject*) {}
int ShallowWater::RenderTargets(Camera*) { return 0; }
int ShallowWater::Render() { return 0; }
