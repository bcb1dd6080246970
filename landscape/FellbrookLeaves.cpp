// Leaves. Until swaying leaves are built the manager stays empty and no object leaves the scene.

#include "Fellbrook.h"

void CFellbrook::InitLeaves() { m_pLeavesManager = std::make_unique<LeavesManager>(m_pMainScene); }

void CFellbrook::BindLeavesTuning(Leaves& leaves, const LeavesGroup& group) {}
