/*
 * Shows frames on the root window by drawing them into a root-sized server pixmap that serves as
 * its background. The caller takes a buffer from Canvas, fills it and calls Put, which draws at
 * the rectangle the last Canvas call stored. The first Put after a start or a Hide saves the
 * user's background, and later ones check that the root property still names this pixmap. The
 * canvas depends on the frame's size and the pixmap on the root's, so each is remade on its own.
 */
#include "RootPicture.h"

#include "Platform/RootBackground.h"
#include "Platform/X11Display.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cstdlib>

namespace platform::ddraw {

namespace {

const char kRootPixmap[] = "_XROOTPMAP_ID";
const char kSetRootPixmap[] = "ESETROOT_PMAP_ID";

Window Root() { return static_cast<Window>(XRoot()); }

// The pixmap a root property names, 0 when none.
Pixmap NamedPixmap(Display* dpy, const char* name) {
  XLock lock;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  Pixmap pixmap = 0;
  // One item of format 32 is asked for. Xlib hands such items over as C longs, also where a long
  // has 64 bits, so the data can be read as a Pixmap.
  if (XGetWindowProperty(dpy, Root(), XAtom(name), 0, 1, False, XA_PIXMAP, &type, &format, &count, &after, &data) ==
          Success &&
      data && type == XA_PIXMAP && format == 32 && count == 1)
    pixmap = *reinterpret_cast<const Pixmap*>(data);
  if (data) XFree(data);
  return pixmap;
}

void NamePixmap(Display* dpy, Pixmap pixmap) {
  for (const char* name : {kRootPixmap, kSetRootPixmap})
    XChangeProperty(dpy, Root(), XAtom(name), XA_PIXMAP, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pixmap), 1);
}

bool RootSize(Display* dpy, int* width, int* height) {
  XLock lock;
  Window root;
  int x, y;
  unsigned w, h, border, depth;
  if (!XGetGeometry(dpy, Root(), &root, &x, &y, &w, &h, &border, &depth)) return false;
  *width = static_cast<int>(w);
  *height = static_cast<int>(h);
  return true;
}

}  // namespace

RootPicture::~RootPicture() { FreeCanvas(); }

// The rectangle is clipped to the root first: left -10, right 1910 on a root 1920 wide gives a
// canvas of 1910 pixels starting at 0. Null comes back when nothing is left of it.
std::uint32_t* RootPicture::Canvas(const RECT& rect) {
  m_pDisplay = XDisplay();
  if (!m_pDisplay) return nullptr;
  int rootWidth = 0, rootHeight = 0;
  if (!RootSize(m_pDisplay, &rootWidth, &rootHeight)) return nullptr;
  RECT r{std::max<LONG>(rect.left, 0), std::max<LONG>(rect.top, 0), std::min<LONG>(rect.right, rootWidth),
         std::min<LONG>(rect.bottom, rootHeight)};
  if (r.right <= r.left || r.bottom <= r.top) return nullptr;
  auto* image = static_cast<XImage*>(m_pImage);
  // A canvas of the same size is used again, so a rectangle that only moved changes just m_rect.
  // Pointers from earlier calls end when the size changes.
  if (!image || image->width != r.right - r.left || image->height != r.bottom - r.top) {
    if (!MakeCanvas(r.right - r.left, r.bottom - r.top)) return nullptr;
    image = static_cast<XImage*>(m_pImage);
  }
  m_rect = r;
  return reinterpret_cast<std::uint32_t*>(image->data);
}

bool RootPicture::Put() {
  auto* image = static_cast<XImage*>(m_pImage);
  if (!m_pDisplay || !image) return false;
  Display* dpy = m_pDisplay;
  if (!m_bShowing) {
    // No frame covers a background that could not be kept.
    if (!SaveUserBackground()) return false;
  } else if (NamedPixmap(dpy, kRootPixmap) != m_pixmap) {
    // Another program's background: it is the user's now, and no frame covers it.
    m_bShowing = false;
    TakeForeignBackground();
    FreePixmap();
    return false;
  }
  int rootWidth = 0, rootHeight = 0;
  if (!RootSize(dpy, &rootWidth, &rootHeight)) return false;
  const bool bNewPixmap = !m_pixmap || rootWidth != m_nRootWidth || rootHeight != m_nRootHeight;
  // MakePixmap overwrites m_pixmap and copies from the pixmap the root names, which may be the old
  // one. The old id is therefore held here and freed only after the root and both properties have
  // moved to the new pixmap.
  const Pixmap previous = bNewPixmap ? m_pixmap : 0;
  if (bNewPixmap && !MakePixmap()) return false;

  GC gc = XCreateGC(dpy, m_pixmap, 0, nullptr);
  const int w = m_rect.right - m_rect.left, h = m_rect.bottom - m_rect.top;
  // The shared-memory put asks for no completion event, so the XSync below is what tells that the
  // server has read the canvas.
  if (m_pShm)
    XShmPutImage(dpy, m_pixmap, gc, image, 0, 0, m_rect.left, m_rect.top, w, h, False);
  else
    XPutImage(dpy, m_pixmap, gc, image, 0, 0, m_rect.left, m_rect.top, w, h);
  XFreeGC(dpy, gc);
  if (bNewPixmap || !m_bShowing) XSetWindowBackgroundPixmap(dpy, Root(), m_pixmap);
  // Named again with every frame: icon programs repaint when the name is set.
  NamePixmap(dpy, m_pixmap);
  // Changing a background repaints nothing by itself; clearing the area draws the frame from the
  // pixmap.
  XClearArea(dpy, Root(), m_rect.left, m_rect.top, w, h, False);
  if (bNewPixmap) NoteOwnRootBackground(m_pixmap);
  if (previous) XKillClient(dpy, previous);
  // The canvas is written again for the next frame only once the server has taken this one.
  XSync(dpy, False);
  m_bShowing = true;
  return true;
}

// The property is read after the restore: while it still names our pixmap, the pixmap is kept and
// the next Put draws into it again.
void RootPicture::Hide() {
  if (!m_bShowing) return;
  m_bShowing = false;
  RestoreUserBackground();
  if (m_pDisplay && NamedPixmap(m_pDisplay, kRootPixmap) != m_pixmap) FreePixmap();
}

// The members are set only at the end, so a failure leaves the previous pixmap and its size in
// place.
bool RootPicture::MakePixmap() {
  Display* dpy = m_pDisplay;
  int width = 0, height = 0;
  if (!RootSize(dpy, &width, &height)) return false;
  // Made on a connection that ends at once, retained: the pixmap outlives this process, so a
  // desktop program that reads it after a crash reads no freed one.
  Display* own = XOpenDisplay(DisplayString(dpy));
  if (!own) return false;
  XSetCloseDownMode(own, RetainPermanent);
  const Pixmap pixmap = XCreatePixmap(own, DefaultRootWindow(own), static_cast<unsigned>(width),
                                      static_cast<unsigned>(height), static_cast<unsigned>(DefaultDepth(own, DefaultScreen(own))));
  // The server orders requests only within one connection, so the pixmap must exist before the
  // other connection draws into it.
  XSync(own, False);
  XCloseDisplay(own);

  // The parts no frame covers keep the background the root has now.
  GC gc = XCreateGC(dpy, pixmap, 0, nullptr);
  // Black shows wherever the copy below brings nothing: all over if it fails, or from column 1280
  // on when a pixmap 1280 wide is copied to a root 1920 wide.
  XSetForeground(dpy, gc, 0);
  XFillRectangle(dpy, pixmap, gc, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height));
  const Pixmap current = NamedPixmap(dpy, kRootPixmap);
  {
    XErrorTrap trap;  // the named pixmap may be gone or of another depth
    if (current)
      XCopyArea(dpy, current, pixmap, gc, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height), 0, 0);
    else
      XCopyArea(dpy, Root(), pixmap, gc, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height), 0, 0);
    trap.Failed();
  }
  XFreeGC(dpy, gc);
  m_pixmap = pixmap;
  m_nRootWidth = width;
  m_nRootHeight = height;
  return true;
}

void RootPicture::FreePixmap() {
  if (!m_pixmap || !m_pDisplay) return;
  // Freeing the client that made it frees the pixmap; the root keeps its picture meanwhile.
  XKillClient(m_pDisplay, m_pixmap);
  XSync(m_pDisplay, False);
  m_pixmap = 0;
  NoteOwnRootBackground(0);
}

// Shared memory is tried first, then an ordinary image. Both must have 32 bits per pixel, as
// Canvas hands the data out as 32-bit words.
bool RootPicture::MakeCanvas(int width, int height) {
  FreeCanvas();
  Display* dpy = m_pDisplay;
  const int screen = DefaultScreen(dpy);
  Visual* visual = DefaultVisual(dpy, screen);
  const auto depth = static_cast<unsigned>(DefaultDepth(dpy, screen));
  if (XShmQueryExtension(dpy)) {
    auto* info = new XShmSegmentInfo{};
    XImage* image = XShmCreateImage(dpy, visual, depth, ZPixmap, nullptr, info, static_cast<unsigned>(width),
                                    static_cast<unsigned>(height));
    bool ok = image && image->bits_per_pixel == 32;
    if (ok) {
      // The segment is sized by the row length Xlib chose: 2560 bytes by 480 rows makes 1,228,800
      // bytes, and a stride of 640 pixels.
      info->shmid = shmget(IPC_PRIVATE, static_cast<size_t>(image->bytes_per_line) * height, IPC_CREAT | 0600);
      ok = info->shmid >= 0;
    }
    if (ok) {
      info->shmaddr = image->data = static_cast<char*>(shmat(info->shmid, nullptr, 0));
      info->readOnly = False;
      ok = info->shmaddr != reinterpret_cast<char*>(-1);
      if (ok) {
        XErrorTrap trap;  // a server on another machine cannot attach
        XShmAttach(dpy, info);
        ok = !trap.Failed();
      }
      // Gone once both sides let go.
      shmctl(info->shmid, IPC_RMID, nullptr);
    }
    if (ok) {
      m_pImage = image;
      m_pShm = info;
      m_nStride = image->bytes_per_line / 4;
      return true;
    }
    if (image) {
      if (info->shmaddr && info->shmaddr != reinterpret_cast<char*>(-1)) shmdt(info->shmaddr);
      // The segment is already unmapped, so the image must not keep a pointer into it.
      image->data = nullptr;
      XDestroyImage(image);
    }
    delete info;
  }
  // Allocated with calloc because XDestroyImage releases the data with free.
  char* data = static_cast<char*>(std::calloc(static_cast<size_t>(width) * height, 4));
  XImage* image = XCreateImage(dpy, visual, depth, ZPixmap, 0, data, static_cast<unsigned>(width),
                               static_cast<unsigned>(height), 32, width * 4);
  if (!image || image->bits_per_pixel != 32) {
    if (image) XDestroyImage(image);  // frees data too
    else std::free(data);
    return false;
  }
  m_pImage = image;
  m_nStride = width;
  return true;
}

void RootPicture::FreeCanvas() {
  auto* image = static_cast<XImage*>(m_pImage);
  if (!image) return;
  if (auto* info = static_cast<XShmSegmentInfo*>(m_pShm)) {
    // The server lets go first, and the sync makes sure it has, before the memory is unmapped
    // here. The segment was marked for removal when attached, so it disappears with the last
    // detach.
    XShmDetach(m_pDisplay, info);
    XSync(m_pDisplay, False);
    shmdt(info->shmaddr);
    image->data = nullptr;
    delete info;
  }
  XDestroyImage(image);
  m_pImage = nullptr;
  m_pShm = nullptr;
}

}  // namespace platform::ddraw
