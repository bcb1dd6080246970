#include "Leaves.h"

void Leaves::Render() {}
void Leaves::UpdateSortKey() {}

LeavesManager::~LeavesManager() {
  for (Leaves* pLeaves : m_leaves) delete pLeaves;
}

Leaves* LeavesManager::AddToObject(const std::string&) { return nullptr; }

void LeavesManager::Update(const LeavesFogSettings&) {}

void LeavesManager::SetObjectFog(bool bOn) {
  m_bObjectFog = bOn;
  for (Leaves* pLeaves : m_leaves) pLeaves->m_bObjectFog = bOn;
}
