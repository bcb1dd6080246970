/*
 * Turns what the X server reports into the monitor list. ReadRandr walks the XRandR outputs, keeps
 * those that show a picture and fills in their modes and EDID names; if none is left, the whole
 * screen becomes the one monitor. It then makes sure there is a primary, sorts the modes and cuts
 * the desktop's work area into each monitor. Positions are shifted by the origin from
 * XScreenOrigin throughout, so rect and work share one coordinate system.
 */
#include "MonitorSource.h"

#include "Platform/X11Display.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace platform::monitors {

namespace {

// Pixels per second divided by pixels per frame: 148500000 / (2200 * 1125) = 60. Returns 0 when a
// part is missing, which also avoids dividing by zero.
int RefreshOf(const XRRModeInfo& m) {
  if (!m.dotClock || !m.hTotal || !m.vTotal) return 0;
  double v = m.vTotal;
  // Double scan sends every line twice, and an interlaced field has half the lines: 74250000 /
  // (2200 * 562.5) is 60 again.
  if (m.modeFlags & RR_DoubleScan) v *= 2;
  if (m.modeFlags & RR_Interlace) v /= 2;
  return static_cast<int>(std::lround(static_cast<double>(m.dotClock) / (m.hTotal * v)));
}

const XRRModeInfo* ModeInfo(const XRRScreenResources* res, RRMode id) {
  for (int i = 0; i < res->nmode; ++i)
    if (res->modes[i].id == id) return &res->modes[i];
  return nullptr;
}

// The monitor's name and plug-and-play id from the output's EDID.
void ReadEdid(Display* dpy, RROutput output, Monitor& m) {
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* edid = nullptr;
  if (XRRGetOutputProperty(dpy, output, XInternAtom(dpy, "EDID", True), 0, 64, False, False, AnyPropertyType, &type,
                           &format, &count, &after, &edid) != Success || !edid)
    return;
  // A complete 128-byte base block is required, which keeps all the fixed offsets below in range.
  if (count >= 128 && format == 8) {
    // Three letters of five bits each, with 1 for 'A': bytes 1E 6D give 7, 19, 13, or "GSM". The
    // product number has its low byte first, so byte 11 is printed before byte 10.
    const unsigned maker = edid[8] << 8 | edid[9];
    char id[16];
    std::snprintf(id, sizeof id, "%c%c%c%02X%02X", '@' + ((maker >> 10) & 31), '@' + ((maker >> 5) & 31),
                  '@' + (maker & 31), edid[11], edid[10]);
    m.pnpId = id;
    // The four 18-byte descriptors start at 54, 72, 90 and 108. Zero bytes at the front set them
    // apart from timings, and type 0xFC holds the monitor's name: up to 13 characters, ended by a
    // newline and padded with spaces.
    for (int d = 54; d + 18 <= 126; d += 18)
      if (edid[d] == 0 && edid[d + 1] == 0 && edid[d + 3] == 0xFC) {
        std::string name(reinterpret_cast<char*>(edid + d + 5), 13);
        name = name.substr(0, name.find('\n'));
        while (!name.empty() && name.back() == ' ') name.pop_back();
        if (!name.empty()) m.name = name;
      }
  }
  XFree(edid);
}

// Uses the first provider's name; without a provider, or with an empty name, the general text
// stays.
std::string AdapterName(Display* dpy, ::Window root) {
  std::string name = "X display adapter";
  if (XRRProviderResources* providers = XRRGetProviderResources(dpy, root)) {
    if (providers->nproviders > 0) {
      XRRScreenResources* res = XRRGetScreenResourcesCurrent(dpy, root);
      if (XRRProviderInfo* p = XRRGetProviderInfo(dpy, res, providers->providers[0])) {
        if (p->name && *p->name) name = p->name;
        XRRFreeProviderInfo(p);
      }
      XRRFreeScreenResources(res);
    }
    XRRFreeProviderResources(providers);
  }
  return name;
}

void ApplyWorkArea(std::vector<Monitor>& monitors, POINT origin) {
  std::vector<unsigned long> area;
  Display* dpy = XDisplay();
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(dpy, XRoot(), XAtom("_NET_WORKAREA"), 0, 4, False, XA_CARDINAL, &type, &format, &count,
                         &after, &data) == Success && data) {
    // Xlib returns format 32 data as an array of unsigned long, even where that is 64 bits wide.
    // The first four values are the first desktop's x, y, width and height.
    if (format == 32 && count >= 4) area.assign(reinterpret_cast<unsigned long*>(data), reinterpret_cast<unsigned long*>(data) + 4);
    XFree(data);
  }
  if (area.size() < 4) return;
  const RECT work{static_cast<LONG>(area[0]) - origin.x, static_cast<LONG>(area[1]) - origin.y,
                  static_cast<LONG>(area[0] + area[2]) - origin.x, static_cast<LONG>(area[1] + area[3]) - origin.y};
  for (Monitor& m : monitors) {
    RECT r{std::max(m.rect.left, work.left), std::max(m.rect.top, work.top), std::min(m.rect.right, work.right),
           std::min(m.rect.bottom, work.bottom)};
    // One work area spans all monitors, so each gets its share: (0,30)-(3840,1080) leaves a
    // monitor at (1920,0)-(3840,1080) with (1920,30)-(3840,1080). A monitor outside it keeps its
    // full rectangle.
    if (r.right > r.left && r.bottom > r.top) m.work = r;
  }
}

// Bits per pixel of every mode: a 15- or 16-bit screen's 16, any deeper one's 32.
int ScreenBits(Display* dpy) { return DefaultDepth(dpy, DefaultScreen(dpy)) <= 16 ? 16 : 32; }

}  // namespace

std::vector<Monitor> ReadRandr() {
  std::vector<Monitor> out;
  Display* dpy = XDisplay();
  if (!dpy) return out;
  XErrorTrap trap;  // an output may go away while it is read
  const ::Window root = XRoot();
  const POINT origin = XScreenOrigin();
  const int bits = ScreenBits(dpy);
  int ev, err;
  if (XRRQueryExtension(dpy, &ev, &err)) {
    if (XRRScreenResources* res = XRRGetScreenResourcesCurrent(dpy, root)) {
      const RROutput primary = XRRGetOutputPrimary(dpy, root);
      const std::string adapter = AdapterName(dpy, root);
      for (int i = 0; i < res->noutput; ++i) {
        XRROutputInfo* info = XRRGetOutputInfo(dpy, res, res->outputs[i]);
        if (!info) continue;
        XRRCrtcInfo* crtc = info->crtc ? XRRGetCrtcInfo(dpy, res, info->crtc) : nullptr;
        // An output without a CRTC, or with an empty one, shows nothing and is left out.
        if (crtc && crtc->width && crtc->height) {
          Monitor m;
          m.output.assign(info->name, info->nameLen);
          m.name = m.pnpId = m.output;
          m.adapter = adapter;
          m.rect = {crtc->x - origin.x, crtc->y - origin.y, crtc->x - origin.x + static_cast<LONG>(crtc->width),
                    crtc->y - origin.y + static_cast<LONG>(crtc->height)};
          m.work = m.rect;
          m.primary = res->outputs[i] == primary;
          const XRRModeInfo* current = ModeInfo(res, crtc->mode);
          // The size comes from the CRTC because a rotated output has width and height swapped
          // against its mode.
          m.current = {static_cast<int>(crtc->width), static_cast<int>(crtc->height), current ? RefreshOf(*current) : 0,
                       bits};
          // Added even if the output's list has it too; the duplicate goes in the clean-up at the
          // end.
          m.modes.push_back(m.current);
          for (int k = 0; k < info->nmode; ++k)
            if (const XRRModeInfo* mi = ModeInfo(res, info->modes[k]))
              m.modes.push_back({static_cast<int>(mi->width), static_cast<int>(mi->height), RefreshOf(*mi), bits});
          // Runs after the output's name has been filled in as the default, and replaces only what
          // the EDID supplies.
          ReadEdid(dpy, res->outputs[i], m);
          out.push_back(m);
        }
        if (crtc) XRRFreeCrtcInfo(crtc);
        XRRFreeOutputInfo(info);
      }
      XRRFreeScreenResources(res);
    }
  }
  if (out.empty()) {  // no XRandR, or nothing lit that it knows: the screen itself
    Monitor m;
    m.output = m.name = m.pnpId = "screen";
    m.adapter = "X display adapter";
    const int w = DisplayWidth(dpy, DefaultScreen(dpy)), h = DisplayHeight(dpy, DefaultScreen(dpy));
    m.rect = m.work = {-origin.x, -origin.y, w - origin.x, h - origin.y};
    m.current = {w, h, 0, bits};
    m.modes.push_back(m.current);
    out.push_back(m);
  }
  if (std::none_of(out.begin(), out.end(), [](const Monitor& m) { return m.primary; })) {
    // When the server names no primary, the monitor at the origin takes the part, or else the
    // first in the list.
    auto at = std::find_if(out.begin(), out.end(), [](const Monitor& m) { return m.rect.left == 0 && m.rect.top == 0; });
    (at != out.end() ? *at : out.front()).primary = true;
  }
  for (Monitor& m : out) {
    std::sort(m.modes.begin(), m.modes.end());
    m.modes.erase(std::unique(m.modes.begin(), m.modes.end()), m.modes.end());
  }
  // Comes last because it cuts the work area against every finished rect.
  ApplyWorkArea(out, origin);
  return out;
}

}  // namespace platform::monitors
