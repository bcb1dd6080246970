#include "BillBoard.h"

BillBoard::BillBoard(IDirect3DDevice9* pDevice, const std::string&, int size, const D3DXMATRIX& transform, bool)
    : m_size(size), m_transform(transform), m_pDevice(pDevice) {}

void BillBoard::DrawFlare() {}
