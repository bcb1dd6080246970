/*
 * Evaluates the inherited noise value and multiplies it, as a rotation or a scaling, in front of
 * the object's world matrix.
 */
#include "Extras/NoiseTransform.h"

#include "Scene/Object.h"

#include <cmath>

namespace {

D3DXMATRIX Rotation(D3DXMATRIX* (*rotate)(D3DXMATRIX*, FLOAT), float angle) {
  D3DXMATRIX m;
  if (std::fabs(angle) <= 1.1920929e-7f) D3DXMatrixIdentity(&m);
  else rotate(&m, angle);
  return m;
}

}  // namespace

void CNoiseTransform::ApplyRotation(Object& object) {
  m_base = *object.GetPosition();
  const D3DXVECTOR3 angles = Evaluate();
  const D3DXMATRIX rx = Rotation(D3DXMatrixRotationX, angles.x);
  const D3DXMATRIX ry = Rotation(D3DXMatrixRotationY, angles.y);
  const D3DXMATRIX rz = Rotation(D3DXMatrixRotationZ, angles.z);
  // With row vectors the leftmost factor acts first: the turn about y, then x, then z, and last
  // the world matrix the object already has.
  object.SetWorldMatrix(ry * rx * rz * object.m_world);
}

void CNoiseTransform::ApplyScaling(Object& object) {
  const D3DXVECTOR3 factors = Evaluate();
  D3DXMATRIX scaling;
  D3DXMatrixScaling(&scaling, factors.x, factors.y, factors.z);
  object.SetWorldMatrix(scaling * object.m_world);
}
