#pragma once
// What the debug text overlay reads of a drawable object. The providers are listed in the
// default font object (GetDefaultFont); objects add themselves when made and leave when destroyed.

#include "Platform/D3DX9Math.h"

#include <cstdint>
#include <string>

class CObjectInformation {
 public:
  // Appends the object to GetDefaultFont's provider list.
  CObjectInformation();
  CObjectInformation(const CObjectInformation&);
  CObjectInformation& operator=(const CObjectInformation&) { return *this; }
  // Removes the object from the provider list.
  virtual ~CObjectInformation();
  virtual std::string GetName() const = 0;
  virtual std::uint32_t GetVertexCount() const = 0;
  virtual std::uint32_t GetFaceCount() const = 0;
  virtual const D3DXVECTOR3* GetPosition() const = 0;
  // Whether the pixel (x, y) sees the object; the signed distance along the view when so.
  virtual bool Pick(std::uint32_t x, std::uint32_t y, float* pDistance) = 0;
  virtual bool IsVisible() const = 0;
  // Whether the provider takes part in the overlay's picks; true from construction.
  bool IsEnabled() const { return m_bRegistered; }

  bool m_bRegistered = true;  // enabled: only enabled providers take part in the overlay's picks
};

