#pragma once
// The overlay's frames on the desktop: a pixmap of the root's size, retained by the server (made
// on a connection of its own, as background setters make theirs), that is the root window's
// background and is named in _XROOTPMAP_ID and ESETROOT_PMAP_ID. Frames go into one rectangle
// of it; the rest keeps what the user's background had there. Main thread of the overlay.

#include <cstdint>

#include "Platform/Types.h"

struct _XDisplay;

namespace platform::ddraw {

class RootPicture {
public:
  RootPicture() = default;
  ~RootPicture();
  RootPicture(const RootPicture&) = delete;
  RootPicture& operator=(const RootPicture&) = delete;

  // Rows of rect's width in XRGB (0x00RRGGBB), Stride() pixels apart, to fill with the next
  // frame for rect (root coordinates, inside the root); null without a display or when the
  // pixmap cannot be made.
  std::uint32_t* Canvas(const RECT& rect);
  // Pixels from one canvas row to the next.
  int Stride() const { return m_nStride; }
  // Puts the canvas on the root pixmap (keeping the user's background before the first frame,
  // RootBackground.h), names it and repaints the root there. False, drawing nothing, when the
  // user's background cannot be kept, or once another program has set the root background since
  // this picture's last frame: that background stays.
  bool Put();
  // Gives the root its user's background back and frees the pixmap once nothing names it.
  void Hide();
  // Whether the root shows this picture (a frame was put and not hidden since).
  bool Showing() const { return m_bShowing; }

private:
  bool MakePixmap();
  void FreePixmap();
  bool MakeCanvas(int width, int height);
  void FreeCanvas();

  _XDisplay* m_pDisplay = nullptr;  // the layer's connection
  unsigned long m_pixmap = 0;        // ours, retained; 0 when none
  int m_nRootWidth = 0, m_nRootHeight = 0;
  RECT m_rect{};
  bool m_bShowing = false;
  // The canvas: an image in shared memory when the server offers it, else in ours.
  void* m_pImage = nullptr;  // XImage
  void* m_pShm = nullptr;    // XShmSegmentInfo
  int m_nStride = 0;
};

}  // namespace platform::ddraw
