/*
 * Describes windows through X properties, so that a window of another process can be asked for its
 * class, title and style. The lookups first try Find, which yields the window's own record, and
 * fall back to properties on the X window. The Publish functions write the other side: the style
 * that StyleOf reads back, the title that TitleOf reads, and the icon. Property reads run under an
 * XErrorTrap, since a foreign window can vanish at any moment.
 */
#include "Platform/CodePages.h"
#include "Platform/Icons.h"
#include "Platform/X11Display.h"
#include "WindowState.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

namespace platform::win {

const char* const kClassAtom = "_QUILLMERE_CLASS";
const char* const kStyleAtom = "_QUILLMERE_STYLE";
const char* const kMessageAtom = "_QUILLMERE_MESSAGE";

void Flush() {
  if (Display* dpy = XDisplay()) XFlush(dpy);
}

// Gives an empty string when the property is missing or not made of bytes. The length limit counts
// 32-bit units, so text past 16384 bytes is cut off.
std::string TextProperty(::Window xid, const char* name) {
  Display* dpy = XDisplay();
  if (!dpy || !xid) return {};
  XErrorTrap trap;
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  std::string text;
  if (XGetWindowProperty(dpy, xid, XAtom(name), 0, 4096, False, AnyPropertyType, &type, &format, &count, &after,
                         &data) == Success &&
      data) {
    if (format == 8) {
      text.assign(reinterpret_cast<char*>(data), count);
      if (type == XA_STRING) {  // Latin-1
        std::string utf8;
        for (unsigned char ch : text) {
          if (ch < 0x80) {
            utf8 += static_cast<char>(ch);
          } else {
            // A Latin-1 byte from 0x80 up becomes two UTF-8 bytes: 0xE9 gives 0xC3 0xA9.
            utf8 += static_cast<char>(0xC0 | ch >> 6);
            utf8 += static_cast<char>(0x80 | (ch & 0x3F));
          }
        }
        text = utf8;
      }
    }
    XFree(data);
  }
  return text;
}

std::vector<unsigned long> LongProperty(::Window xid, const char* name) {
  Display* dpy = XDisplay();
  std::vector<unsigned long> values;
  if (!dpy || !xid) return values;
  XErrorTrap trap;
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(dpy, xid, XAtom(name), 0, 65536, False, AnyPropertyType, &type, &format, &count, &after,
                         &data) == Success &&
      data) {
    // Xlib delivers format 32 data as an array of long, even where long has 64 bits, so reading it
    // as 32-bit integers would go wrong.
    if (format == 32) values.assign(reinterpret_cast<unsigned long*>(data), reinterpret_cast<unsigned long*>(data) + count);
    XFree(data);
  }
  return values;
}

std::vector<::Window> XChildren(::Window xid, ::Window* parent) {
  Display* dpy = XDisplay();
  std::vector<::Window> out;
  // Set first so that a caller sees 0 when the query fails. The root window also has parent 0.
  if (parent) *parent = 0;
  if (!dpy || !xid) return out;
  XErrorTrap trap;
  ::Window root, par, *children = nullptr;
  unsigned n = 0;
  if (XQueryTree(dpy, xid, &root, &par, &children, &n)) {
    out.assign(children, children + n);
    if (parent) *parent = par;
    if (children) XFree(children);
  }
  return out;
}

bool WindowManagerRunning() {
  std::vector<unsigned long> check = LongProperty(XRoot(), "_NET_SUPPORTING_WM_CHECK");
  // The root property names a window that must carry the same property. This second look rules out
  // a value left behind by a window manager that has ended.
  return !check.empty() && !LongProperty(check[0], "_NET_SUPPORTING_WM_CHECK").empty();
}

void RequestFocus(::Window xid) {
  Display* dpy = XDisplay();
  if (!dpy) return;
  if (auto w = FindX(xid); w && w->hosted) return;
  if (WindowManagerRunning()) {
    // A window manager may refuse to let clients take the focus themselves, so it is asked through
    // a message to the root window. The direct calls below follow in either case.
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = xid;
    ev.xclient.message_type = XAtom("_NET_ACTIVE_WINDOW");
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = 1;  // from an application
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(dpy, XRoot(), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
  }
  XErrorTrap trap;  // a window that is not viewable yet refuses the focus
  XRaiseWindow(dpy, xid);
  XSetInputFocus(dpy, xid, RevertToParent, CurrentTime);
  trap.Failed();
}

std::string ClassNameOf(HWND hwnd) {
  if (auto w = Find(hwnd)) return w->cls->name;
  ::Window xid = XWindowOf(hwnd);
  if (!xid) return {};
  std::string name = TextProperty(xid, kClassAtom);
  // The recorded name is preferred; WM_CLASS serves for windows that have no such property.
  if (!name.empty()) return name;
  Display* dpy = XDisplay();
  XErrorTrap trap;
  XClassHint hint{};
  if (XGetClassHint(dpy, xid, &hint)) {
    if (hint.res_class) name = hint.res_class;
    XFree(hint.res_name);
    XFree(hint.res_class);
  }
  return name;
}

std::string TitleOf(HWND hwnd) {
  if (auto w = Find(hwnd)) {
    std::lock_guard g(Lock());
    return w->text;
  }
  ::Window xid = XWindowOf(hwnd);
  // _NET_WM_NAME is UTF-8 by convention and so comes before the older WM_NAME. The result is
  // converted to match the ANSI text of the process's own windows.
  std::string utf8 = TextProperty(xid, "_NET_WM_NAME");
  if (utf8.empty()) utf8 = TextProperty(xid, "WM_NAME");
  return Utf8ToAnsi(utf8);
}

bool StyleOf(HWND hwnd, DWORD* style, DWORD* exStyle) {
  if (auto w = Find(hwnd)) {
    std::lock_guard g(Lock());
    *style = w->style;
    *exStyle = w->exStyle;
    return true;
  }
  ::Window xid = XWindowOf(hwnd);
  Display* dpy = XDisplay();
  if (!xid) return false;
  XWindowAttributes attr;
  {
    XErrorTrap trap;
    if (!XGetWindowAttributes(dpy, xid, &attr) || trap.Failed()) return false;
  }
  // PublishStyle writes style and extended style as a pair, so fewer than two values count as no
  // record and give 0.
  std::vector<unsigned long> recorded = LongProperty(xid, kStyleAtom);
  *style = recorded.size() >= 2 ? static_cast<DWORD>(recorded[0]) : 0;
  *exStyle = recorded.size() >= 2 ? static_cast<DWORD>(recorded[1]) : 0;
  // The live map state overrides the recorded bit. IsViewable also requires the ancestors to be
  // mapped.
  if (attr.map_state == IsViewable) *style |= WS_VISIBLE;
  else *style &= ~WS_VISIBLE;
  return true;
}

void PublishStyle(const Wnd& w) {
  Display* dpy = XDisplay();
  if (!dpy || !w.xid) return;
  // Values are long because Xlib expects that for format 32, whatever the size of long.
  long values[2] = {static_cast<long>(w.style), static_cast<long>(w.exStyle)};
  XChangeProperty(dpy, w.xid, XAtom(kStyleAtom), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(values), 2);
}

void PublishTitle(const Wnd& w) {
  Display* dpy = XDisplay();
  if (!dpy || !w.xid) return;
  const std::string utf8 = AnsiToUtf8(w.text);
  const auto* bytes = reinterpret_cast<const unsigned char*>(utf8.data());
  XChangeProperty(dpy, w.xid, XAtom("_NET_WM_NAME"), XAtom("UTF8_STRING"), 8, PropModeReplace, bytes,
                  static_cast<int>(utf8.size()));
  XTextProperty prop;
  char* list = const_cast<char*>(utf8.c_str());
  // Negative results are errors, while a positive one counts characters that could not be
  // converted and still leaves a usable property to set and free.
  if (Xutf8TextListToTextProperty(dpy, &list, 1, XStdICCTextStyle, &prop) >= Success) {
    XSetWMName(dpy, w.xid, &prop);
    XFree(prop.value);
  }
}

void PublishIcon(::Window xid, HICON icon) {
  Display* dpy = XDisplay();
  IconPixels px;
  if (!dpy || !xid || !GetIconPixels(icon, &px)) return;
  // The layout is width, height, then one ARGB value per pixel, so a 16 by 16 icon takes 258
  // entries.
  std::vector<long> data;
  data.reserve(2 + static_cast<size_t>(px.width) * px.height);
  data.push_back(px.width);
  data.push_back(px.height);
  for (int i = 0; i < px.width * px.height; ++i) data.push_back(static_cast<long>(px.argb[i]));
  XChangeProperty(dpy, xid, XAtom("_NET_WM_ICON"), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(data.data()), static_cast<int>(data.size()));
}

}  // namespace platform::win
