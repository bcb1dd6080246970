#pragma once
// A scene object that sees: its view matrix comes from its world matrix, looking along its
// local -z axis.

#include "Scene/Object.h"

class Camera : public Object {
 public:
  explicit Camera(const std::string& name = "") : Object(name) {}

  int GetType() const override { return TYPE_CAMERA; }
  // Rebuilds the view matrix, up and right vectors from the world matrix.
  virtual void UpdateViewMatrix();
  // Updates the view matrix, then returns its up axis in world space.
  D3DXVECTOR3 GetUpVector();

  D3DXMATRIX m_view;
  D3DXVECTOR3 m_up{0, 0, 1};     // normalised second column of the view matrix
  D3DXVECTOR3 m_right{1, 0, 0};  // normalised first column of the view matrix
};
