#include "FarObject.h"

FarObject::FarObject(GeomObject* pObject, std::int32_t nOrder, bool bDisableClipPlanes)
    : m_pObject(pObject), m_nOrder(nOrder), m_bDisableClipPlanes(bDisableClipPlanes) {}

void FarObject::Render() {}

void FarObject::UpdateSortKey() {
  m_nSortKey = m_nOrder + 99000;
  m_fSortKey = 0;
}
