#include "Platform/Errors.h"
#include "Platform/Messages.h"
#include "Platform/X11Display.h"
#include "WindowState.h"

#include <X11/Xatom.h>

#include <map>

namespace platform::win {

// The top-level windows of the display, topmost first (Search.cpp).
std::vector<HWND> TopLevelWindows();

namespace {

constexpr UINT kFirst = 0xC000;
constexpr size_t kCapacity = 0x4000;
const char* const kTableAtom = "_QUILLMERE_MESSAGE_TABLE";

// The numbers are kept on the root window as a list of atoms, message kFirst + i being the
// i-th; a name's number is its first place in the list, so two processes that add the same
// name at once still agree.
struct Registry {
  std::mutex lock;
  std::map<std::string, UINT> byName;
  std::map<UINT, unsigned long> atomOf;
  std::map<unsigned long, UINT> numberOf;
  std::vector<std::string> local;  // without a display
};

Registry& R() {
  static auto* r = new Registry;
  return *r;
}

std::vector<unsigned long> ReadTable() { return LongProperty(XRoot(), kTableAtom); }

void Remember(Registry& r, UINT number, unsigned long atom) {
  r.atomOf[number] = atom;
  r.numberOf[atom] = number;
}

// Looks the table up again for an atom (a name another process registered); 0 when absent.
UINT Lookup(unsigned long atom) {
  const std::vector<unsigned long> table = ReadTable();
  for (size_t i = 0; i < table.size() && i < kCapacity; ++i)
    if (table[i] == atom) return kFirst + static_cast<UINT>(i);
  return 0;
}

}  // namespace

bool RegisteredAtom(UINT number, unsigned long* atom) {
  Registry& r = R();
  {
    std::lock_guard g(r.lock);
    if (auto it = r.atomOf.find(number); it != r.atomOf.end()) {
      *atom = it->second;
      return true;
    }
  }
  if (number < kFirst || !XDisplay()) return false;
  const std::vector<unsigned long> table = ReadTable();
  const size_t index = number - kFirst;
  if (index >= table.size()) return false;
  *atom = table[index];
  if (Lookup(*atom) != number) return false;  // a duplicate entry: the name's number is another
  std::lock_guard g(r.lock);
  Remember(r, number, *atom);
  return true;
}

UINT RegisteredNumber(unsigned long atom) {
  Registry& r = R();
  {
    std::lock_guard g(r.lock);
    if (auto it = r.numberOf.find(atom); it != r.numberOf.end()) return it->second;
  }
  const UINT number = Lookup(atom);
  if (number) {
    std::lock_guard g(r.lock);
    Remember(r, number, atom);
  }
  return number;
}

void SendRegistered(::Window xid, UINT msg, WPARAM wParam, LPARAM lParam) {
  Display* dpy = XDisplay();
  unsigned long atom;
  if (!dpy || !xid || !RegisteredAtom(msg, &atom)) return;
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = xid;
  ev.xclient.message_type = XAtom(kMessageAtom);
  ev.xclient.format = 32;
  const auto w = static_cast<std::uint64_t>(wParam), l = static_cast<std::uint64_t>(lParam);
  ev.xclient.data.l[0] = static_cast<long>(atom);
  ev.xclient.data.l[1] = static_cast<long>(w & 0xFFFFFFFFu);
  ev.xclient.data.l[2] = static_cast<long>(w >> 32);
  ev.xclient.data.l[3] = static_cast<long>(l & 0xFFFFFFFFu);
  ev.xclient.data.l[4] = static_cast<long>(l >> 32);
  XErrorTrap trap;  // the window may be gone by now
  XSendEvent(dpy, xid, False, NoEventMask, &ev);
  XFlush(dpy);
}

void BroadcastRegistered(UINT msg, WPARAM wParam, LPARAM lParam) {
  for (HWND top : TopLevelWindows()) {
    if (Find(top)) continue;  // this process's windows got it from their queues
    const ::Window xid = XWindowOf(top);
    if (!TextProperty(xid, kClassAtom).empty()) SendRegistered(xid, msg, wParam, lParam);
  }
}

// Turns a registered-message event from another process into a posted message; anything that
// does not name a registered message is dropped.
void ReceiveRegistered(const XClientMessageEvent& ev) {
  if (ev.format != 32) return;
  const UINT number = RegisteredNumber(static_cast<unsigned long>(ev.data.l[0]));
  if (!number) return;
  const auto part = [&](int i) { return static_cast<std::uint64_t>(static_cast<std::uint32_t>(ev.data.l[i])); };
  DeliverRegistered(reinterpret_cast<HWND>(ev.window), number, static_cast<WPARAM>(part(1) | part(2) << 32),
                    static_cast<LPARAM>(part(3) | part(4) << 32));
}

}  // namespace platform::win

using namespace platform;
using namespace platform::win;

UINT RegisterWindowMessageA(LPCSTR name) {
  if (!name || !*name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string key = name;
  for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  Registry& r = R();
  {
    std::lock_guard g(r.lock);
    if (auto it = r.byName.find(key); it != r.byName.end()) return it->second;
  }
  UINT number = 0;
  if (Display* dpy = XDisplay()) {
    const unsigned long atom = XAtom(key.c_str());
    number = Lookup(atom);
    if (!number) {
      long value = static_cast<long>(atom);
      XChangeProperty(dpy, XRoot(), XAtom(kTableAtom), XA_ATOM, 32, PropModeAppend,
                      reinterpret_cast<unsigned char*>(&value), 1);
      XSync(dpy, False);
      number = Lookup(atom);
    }
    if (!number) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return 0;
    }
    std::lock_guard g(r.lock);
    Remember(r, number, atom);
    r.byName[key] = number;
    return number;
  }
  std::lock_guard g(r.lock);
  if (r.local.size() >= kCapacity) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  r.local.push_back(key);
  number = kFirst + static_cast<UINT>(r.local.size() - 1);
  r.byName[key] = number;
  Remember(r, number, number);
  return number;
}
