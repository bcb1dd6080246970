/*
 * Turns X11 keyboard input into virtual keys, scan codes and characters, and answers queries about
 * key state. A keycode becomes a keysym and FromSym makes that a virtual key, while kScans links
 * keycodes and scan codes in both directions. Two separate records hold state: a queue's keys
 * table, which TakeKeyMessage updates and GetKeyState and CharacterOf read, and g_pressedSince,
 * which raw input sets and GetAsyncKeyState clears. In the table bit 0x80 means held and bit 0x01
 * toggled, and the generic Shift, Control and Alt entries follow their left and right ones.
 */
#include "Platform/Keyboard.h"
#include "Platform/X11Display.h"
#include "WindowState.h"

#include <X11/XKBlib.h>
#include <X11/keysym.h>

#include <array>
#include <atomic>
#include <cstring>
#include <mutex>

namespace platform::win {

namespace {

struct KeyName {
  KeySym sym;
  int vk;
};

// Several keysyms may share a virtual key, as XK_Return and XK_KP_Enter do, but a keysym listed
// twice would take its first entry. Letters, digits and function keys are absent because FromSym
// works them out by range.
const KeyName kKeys[] = {
    {XK_BackSpace, VK_BACK},      {XK_Tab, VK_TAB},           {XK_ISO_Left_Tab, VK_TAB},
    {XK_Clear, VK_CLEAR},         {XK_Return, VK_RETURN},     {XK_KP_Enter, VK_RETURN},
    {XK_Pause, VK_PAUSE},         {XK_Break, VK_CANCEL},      {XK_Scroll_Lock, VK_SCROLL},
    {XK_Escape, VK_ESCAPE},       {XK_Delete, VK_DELETE},     {XK_Home, VK_HOME},
    {XK_End, VK_END},             {XK_Prior, VK_PRIOR},       {XK_Next, VK_NEXT},
    {XK_Left, VK_LEFT},           {XK_Up, VK_UP},             {XK_Right, VK_RIGHT},
    {XK_Down, VK_DOWN},           {XK_Insert, VK_INSERT},     {XK_Print, VK_SNAPSHOT},
    {XK_Sys_Req, VK_SNAPSHOT},    {XK_Menu, VK_APPS},         {XK_Num_Lock, VK_NUMLOCK},
    {XK_Caps_Lock, VK_CAPITAL},   {XK_space, VK_SPACE},       {XK_Shift_L, VK_LSHIFT},
    {XK_Shift_R, VK_RSHIFT},      {XK_Control_L, VK_LCONTROL}, {XK_Control_R, VK_RCONTROL},
    {XK_Alt_L, VK_LMENU},         {XK_Meta_L, VK_LMENU},      {XK_Alt_R, VK_RMENU},
    {XK_ISO_Level3_Shift, VK_RMENU}, {XK_Super_L, VK_LWIN},   {XK_Super_R, VK_RWIN},
    {XK_KP_Home, VK_HOME},        {XK_KP_End, VK_END},        {XK_KP_Prior, VK_PRIOR},
    {XK_KP_Next, VK_NEXT},        {XK_KP_Left, VK_LEFT},      {XK_KP_Up, VK_UP},
    {XK_KP_Right, VK_RIGHT},      {XK_KP_Down, VK_DOWN},      {XK_KP_Insert, VK_INSERT},
    {XK_KP_Delete, VK_DELETE},    {XK_KP_Begin, VK_CLEAR},    {XK_KP_Multiply, VK_MULTIPLY},
    {XK_KP_Add, VK_ADD},          {XK_KP_Separator, VK_SEPARATOR}, {XK_KP_Subtract, VK_SUBTRACT},
    {XK_KP_Decimal, VK_DECIMAL},  {XK_KP_Divide, VK_DIVIDE},  {XK_semicolon, VK_OEM_1},
    {XK_equal, VK_OEM_PLUS},      {XK_plus, VK_OEM_PLUS},     {XK_comma, VK_OEM_COMMA},
    {XK_minus, VK_OEM_MINUS},     {XK_period, VK_OEM_PERIOD}, {XK_slash, VK_OEM_2},
    {XK_grave, VK_OEM_3},         {XK_bracketleft, VK_OEM_4}, {XK_backslash, VK_OEM_5},
    {XK_bracketright, VK_OEM_6},  {XK_apostrophe, VK_OEM_7},  {XK_less, VK_OEM_102},
};

// Contiguous keysym runs are mapped by offset: XK_c gives 'A' + 2 = 'C', XK_F5 gives VK_F1 + 4.
// Both letter cases end at the same key, and 0 means the keysym has no virtual key.
int FromSym(KeySym s) {
  if (s >= XK_a && s <= XK_z) return 'A' + static_cast<int>(s - XK_a);
  if (s >= XK_A && s <= XK_Z) return 'A' + static_cast<int>(s - XK_A);
  if (s >= XK_0 && s <= XK_9) return '0' + static_cast<int>(s - XK_0);
  if (s >= XK_F1 && s <= XK_F24) return VK_F1 + static_cast<int>(s - XK_F1);
  if (s >= XK_KP_0 && s <= XK_KP_9) return VK_NUMPAD0 + static_cast<int>(s - XK_KP_0);
  for (const KeyName& k : kKeys)
    if (k.sym == s) return k.vk;
  return 0;
}

// Keys whose platform scan code carries the extended bit, by Linux input code (X keycode - 8).
struct Scan {
  unsigned code;
  unsigned scan;
  bool extended;
};
// ScanBits searches this by code, CharacterOf by scan and extended bit, so that pair must stay
// unique too: 0x45 is code 119 without the bit and code 69 with it.
const Scan kScans[] = {
    {96, 0x1C, true},  {97, 0x1D, true},  {98, 0x35, true},  {99, 0x37, true},  {100, 0x38, true},
    {102, 0x47, true}, {103, 0x48, true}, {104, 0x49, true}, {105, 0x4B, true}, {106, 0x4D, true},
    {107, 0x4F, true}, {108, 0x50, true}, {109, 0x51, true}, {110, 0x52, true}, {111, 0x53, true},
    {119, 0x45, false}, {69, 0x45, true}, {125, 0x5B, true}, {126, 0x5C, true}, {127, 0x5D, true},
};

// The virtual key of an X keycode (numLock: the keypad gives digits).
int VirtualKeyOfCode(unsigned keycode, bool numLock) {
  Display* dpy = XDisplay();
  if (!dpy) return 0;
  const KeySym base = XkbKeycodeToKeysym(dpy, static_cast<KeyCode>(keycode), 0, 0);
  const KeySym shifted = XkbKeycodeToKeysym(dpy, static_cast<KeyCode>(keycode), 0, 1);
  // A keypad key with levels XK_KP_Home and XK_KP_7 gives VK_NUMPAD7 under Num Lock; otherwise its
  // base keysym decides and gives VK_HOME.
  if (numLock && shifted >= XK_KP_0 && shifted <= XK_KP_9) return FromSym(shifted);
  if (numLock && shifted == XK_KP_Decimal) return VK_DECIMAL;
  // Letters and digits keep their key on every layout, at whichever level they sit.
  for (KeySym s : {base, shifted})
    if ((s >= XK_a && s <= XK_z) || (s >= XK_A && s <= XK_Z) || (s >= XK_0 && s <= XK_9)) return FromSym(s);
  return FromSym(base);
}

// The generic key of a left or right one.
int Generic(int vk) {
  switch (vk) {
    case VK_LSHIFT: case VK_RSHIFT: return VK_SHIFT;
    case VK_LCONTROL: case VK_RCONTROL: return VK_CONTROL;
    case VK_LMENU: case VK_RMENU: return VK_MENU;
  }
  return 0;
}

// Keys pressed since the last GetAsyncKeyState of each, from the raw input of the display.
std::array<std::atomic<bool>, 256> g_pressedSince{};

void OnRawInput(const RawInput& in) {
  int vk = 0;
  if (in.kind == RawInput::KeyDown) {
    vk = VirtualKeyOfCode(static_cast<unsigned>(in.detail), false);
  } else if (in.kind == RawInput::ButtonDown) {
    // Indexed by X button number. Buttons 4 to 7 are scrolling in X, so they map to 0 and record
    // nothing; 8 and 9 are the side buttons.
    static const int kButtons[] = {0, VK_LBUTTON, VK_MBUTTON, VK_RBUTTON, 0, 0, 0, 0, VK_XBUTTON1, VK_XBUTTON2};
    if (in.detail > 0 && in.detail < 10) vk = kButtons[in.detail];
  }
  if (vk > 0 && vk < 256) {
    g_pressedSince[vk] = true;
    // A left Shift press must also answer a query for VK_SHIFT, and the two flags are cleared
    // independently.
    if (int g = Generic(vk)) g_pressedSince[g] = true;
  }
}

}  // namespace

int VirtualKeyOf(XKeyEvent& ev) { return VirtualKeyOfCode(ev.keycode, ev.state & Mod2Mask); }

int VirtualKeyOfSym(unsigned long keysym) { return FromSym(keysym); }

// Builds the scan code and extended bits of a key message's lParam. Keycode 104 is code 96, found
// in kScans, and gives 0x11C0000; keycode 38 is code 30, not listed, and gives 0x1E0000. A keycode
// below 8 wraps to a huge code and ends as 0.
LPARAM ScanBits(unsigned keycode) {
  const unsigned code = keycode - 8;
  for (const Scan& s : kScans)
    if (s.code == code) return static_cast<LPARAM>(s.scan << 16 | (s.extended ? 1u << 24 : 0u));
  return code < 0x80 ? static_cast<LPARAM>(code << 16) : 0;
}

void SetKeyDown(BYTE* keys, int vk, bool down) {
  if (vk <= 0 || vk > 255) return;
  auto apply = [&](int k) {
    // The toggle bit flips on the change from up to down, so auto-repeat leaves it alone: 0x00
    // goes to 0x81 on a press, stays there on repeats, drops to 0x01 on release and becomes 0x80
    // on the next press.
    if (down && !(keys[k] & 0x80)) keys[k] ^= 1;
    keys[k] = static_cast<BYTE>((keys[k] & 1) | (down ? 0x80 : 0));
  };
  apply(vk);
  if (int g = Generic(vk)) {
    const int other = vk ^ 1;  // left and right codes are neighbours
    // Releasing one side keeps the generic key held while the other side is still down.
    const bool either = down || (keys[other] & 0x80);
    if (either && !(keys[g] & 0x80)) keys[g] ^= 1;
    keys[g] = static_cast<BYTE>((keys[g] & 1) | (either ? 0x80 : 0));
  }
}

void SyncLockKeys(Queue& q) {
  Display* dpy = XDisplay();
  XkbStateRec state{};
  if (!dpy || XkbGetState(dpy, XkbUseCoreKbd, &state) != Success) return;
  // The held bit is kept and just the toggle bit is replaced by the server's lock state, which may
  // have changed without this queue seeing a key message.
  q.keys[VK_CAPITAL] = static_cast<BYTE>((q.keys[VK_CAPITAL] & 0x80) | ((state.locked_mods & LockMask) ? 1 : 0));
  q.keys[VK_NUMLOCK] = static_cast<BYTE>((q.keys[VK_NUMLOCK] & 0x80) | ((state.locked_mods & Mod2Mask) ? 1 : 0));
}

// Applies a key or mouse button message to the queue's table; other messages leave it unchanged.
// Down messages set the flag and fall through to the matching up case, which names the key.
void TakeKeyMessage(Queue& q, const MSG& msg) {
  int vk = 0;
  bool down = false;
  switch (msg.message) {
    case WM_KEYDOWN: case WM_SYSKEYDOWN: down = true; [[fallthrough]];
    case WM_KEYUP: case WM_SYSKEYUP: {
      vk = static_cast<int>(msg.wParam);
      const unsigned scan = (msg.lParam >> 16) & 0xFF;
      const bool extended = (msg.lParam >> 24) & 1;
      // The side of a generic key, as the platform tells it: by scan code or extended bit.
      if (vk == VK_SHIFT) vk = scan == 0x36 ? VK_RSHIFT : VK_LSHIFT;
      else if (vk == VK_CONTROL) vk = extended ? VK_RCONTROL : VK_LCONTROL;
      else if (vk == VK_MENU) vk = extended ? VK_RMENU : VK_LMENU;
      break;
    }
    case WM_LBUTTONDOWN: down = true; [[fallthrough]];
    case WM_LBUTTONUP: vk = VK_LBUTTON; break;
    case WM_RBUTTONDOWN: down = true; [[fallthrough]];
    case WM_RBUTTONUP: vk = VK_RBUTTON; break;
    case WM_MBUTTONDOWN: down = true; [[fallthrough]];
    case WM_MBUTTONUP: vk = VK_MBUTTON; break;
    case WM_XBUTTONDOWN: down = true; [[fallthrough]];
    case WM_XBUTTONUP: vk = HIWORD(msg.wParam) == XBUTTON2 ? VK_XBUTTON2 : VK_XBUTTON1; break;
    default: return;
  }
  SetKeyDown(q.keys, vk, down);
}

// Reverses ScanBits to find the keycode, then asks Xkb for the keysym under the modifiers in the
// queue's table, so the result fits the messages taken so far and not the live keyboard. Returns a
// Unicode code point or control code, or 0 for no character.
unsigned CharacterOf(Queue& q, LPARAM lParam) {
  Display* dpy = XDisplay();
  if (!dpy) return 0;
  const unsigned scan = (lParam >> 16) & 0xFF;
  const bool extended = (lParam >> 24) & 1;
  unsigned keycode = scan + 8;
  for (const Scan& s : kScans)
    if (s.scan == scan && s.extended == extended) keycode = s.code + 8;
  // An extended scan that kScans does not list has no known keycode; using the plain one would
  // yield another key's character.
  if (extended && keycode == scan + 8) return 0;
  unsigned mods = 0;
  if (q.keys[VK_SHIFT] & 0x80) mods |= ShiftMask;
  if (q.keys[VK_CAPITAL] & 1) mods |= LockMask;
  if (q.keys[VK_NUMLOCK] & 1) mods |= Mod2Mask;
  if (q.keys[VK_RMENU] & 0x80) mods |= Mod5Mask;
  unsigned consumed = 0;
  KeySym sym = NoSymbol;
  if (!XkbLookupKeySym(dpy, static_cast<KeyCode>(keycode), mods, &consumed, &sym) || sym == NoSymbol) return 0;
  // Control with a letter gives codes 1 to 26, so Control+C is 3. With Alt also held this is
  // skipped, which lets characters typed with the right Alt key through.
  if ((q.keys[VK_CONTROL] & 0x80) && !(q.keys[VK_MENU] & 0x80)) {
    if (sym >= XK_a && sym <= XK_z) return static_cast<unsigned>(sym - XK_a + 1);
    if (sym >= XK_A && sym <= XK_Z) return static_cast<unsigned>(sym - XK_A + 1);
    return 0;
  }
  switch (sym) {
    case XK_BackSpace: return 8;
    case XK_Tab: case XK_ISO_Left_Tab: return 9;
    case XK_Return: case XK_KP_Enter: return 13;
    case XK_Escape: return 27;
    case XK_KP_Space: return ' ';
    case XK_KP_Multiply: return '*';
    case XK_KP_Add: return '+';
    case XK_KP_Subtract: return '-';
    case XK_KP_Decimal: return '.';
    case XK_KP_Divide: return '/';
  }
  if (sym >= XK_KP_0 && sym <= XK_KP_9) return static_cast<unsigned>('0' + (sym - XK_KP_0));
  if ((sym >= 0x20 && sym <= 0x7E) || (sym >= 0xA0 && sym <= 0xFF)) return static_cast<unsigned>(sym);
  // Keysyms from 0x1000100 up are a Unicode code point plus 0x1000000: 0x1000416 gives 0x416.
  if (sym >= 0x1000100 && sym <= 0x110FFFF) return static_cast<unsigned>(sym - 0x1000000);
  if (sym == XK_EuroSign) return 0x20AC;
  return 0;
}

// Follows the display's raw input for the pressed-since bit of GetAsyncKeyState.
void WatchAsyncKeys() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (XDisplay()) AddRawInputListener(OnRawInput);
  });
}

}  // namespace platform::win

using namespace platform;
using namespace platform::win;

SHORT GetKeyState(int virtualKey) {
  if (virtualKey <= 0 || virtualKey > 255) return 0;
  const BYTE k = Current().keys[virtualKey];
  // The high bits make the result negative while the key is held: 0x81 in the table gives 0xFF81.
  return static_cast<SHORT>(((k & 0x80) ? 0xFF80 : 0) | (k & 1));
}

SHORT GetAsyncKeyState(int virtualKey) {
  Display* dpy = XDisplay();
  if (!dpy || virtualKey <= 0 || virtualKey > 255) return 0;
  WatchAsyncKeys();
  bool down = false;
  // Mouse buttons share the low codes with VK_CANCEL, which is a real key and so belongs to the
  // keymap branch.
  if (virtualKey <= VK_XBUTTON2 && virtualKey != VK_CANCEL) {
    ::Window root, child;
    int rx, ry, wx, wy;
    unsigned mask = 0;
    XQueryPointer(dpy, XRoot(), &root, &child, &rx, &ry, &wx, &wy, &mask);
    down = (virtualKey == VK_LBUTTON && (mask & Button1Mask)) || (virtualKey == VK_MBUTTON && (mask & Button2Mask)) ||
           (virtualKey == VK_RBUTTON && (mask & Button3Mask));
  } else {
    char keys[32];
    XQueryKeymap(dpy, keys);
    const bool numLock = false;
    // The keymap has one bit per keycode, so keycode 38 is bit 6 of byte 4. X keycodes start at 8.
    for (unsigned code = 8; code < 256 && !down; ++code) {
      if (!(keys[code / 8] & (1 << (code % 8)))) continue;
      const int vk = VirtualKeyOfCode(code, numLock);
      // Asking for VK_SHIFT matches either side. Generic gives 0 for other keys, which cannot
      // match because virtualKey is above 0 here.
      down = vk == virtualKey || Generic(vk) == virtualKey;
    }
  }
  // Reading also clears the flag, so a press is reported by one call and not again by the next.
  const bool pressed = g_pressedSince[virtualKey].exchange(false);
  return static_cast<SHORT>((down ? 0x8000 : 0) | (pressed ? 1 : 0));
}
