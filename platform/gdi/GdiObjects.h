#pragma once
// The objects behind GDI handles, shared by the bitmap, brush, device-context and icon code.

#include "Platform/Types.h"

#include <cstdint>
#include <vector>

namespace platform::gdi {

struct Object {
  enum class Kind { Bitmap, Brush, Dc, Icon } kind;
  bool stock = false;  // never freed
  explicit Object(Kind k) : kind(k) {}
  virtual ~Object() = default;
};

struct Bitmap : Object {
  int width = 0, height = 0, bitsPerPixel = 32;
  int stride = 0;                  // bytes per row, padded to 16 bits
  std::vector<std::uint8_t> bits;  // rows top-down; 32-bit pixels as B, G, R, A bytes
  Bitmap() : Object(Kind::Bitmap) {}
};

struct Brush : Object {
  COLORREF color = 0;
  bool hollow = false;
  Brush() : Object(Kind::Brush) {}
};

struct Dc : Object {
  HWND window = nullptr;
  bool memory = false;
  Dc() : Object(Kind::Dc) {}
};

struct Icon : Object {
  int width = 0, height = 0, hotX = 0, hotY = 0;
  bool isIcon = true;
  bool monochrome = false;            // a two-colour cursor: ICONINFO has no colour bitmap
  bool shared = false;
  int systemShape = 0;                // IDC_* / IDI_* number of a system one
  std::vector<std::uint32_t> argb;    // width x height, rows top-down
  std::vector<std::uint8_t> andMask;  // 1 where the pixel is transparent (AND mask), per pixel
  std::vector<std::uint8_t> xorMask;  // monochrome cursors: 1 where the pixel inverts to white
  Icon() : Object(Kind::Icon) {}
};

// Makes obj a live handle.
void* Register(Object* obj);
// The live object behind h of that kind, or null.
Object* Find(const void* h, Object::Kind kind);
// Removes and deletes a live object; false when h is not one.
bool Free(const void* h);

}  // namespace platform::gdi
