// The per-frame update and the landscape's drawing order.

#include "Fellbrook.h"

HRESULT CFellbrook::Update() { return S_OK; }

HRESULT CFellbrook::UpdateAndRenderScene() { return S_OK; }

void CFellbrook::RenderSkybox() {}

void CFellbrook::RenderWaterfallTargets() {}

void CFellbrook::RenderSortedLeaves() {}

void CFellbrook::RenderDynamicEnvironment() {}

void CFellbrook::OnEffectsUpdated(std::weak_ptr<Effect> effect) {}
