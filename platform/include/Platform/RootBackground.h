#pragma once
// The X root window's background as the wallpaper without composition shows its frames on it,
// and the user's background put back afterwards.
//
// Frames go into a root pixmap of the layer's own, made on a connection of its own and retained
// by the server (as background setters do), named in _XROOTPMAP_ID and ESETROOT_PMAP_ID, so
// desktop icon programs that paint the root background show them and nobody reads a freed one.
// Before the first frame the user's background (those two properties and their pixmap's picture;
// without them, the colour of an uncovered part of the root) is kept in a file under
// $QUILLMERE_ROOT that the keeping process holds locked; a process that ended without putting it
// back (killed, crashed) leaves it to the next start.
//
// A background another program sets while this process covers the root (with these frames, or
// with a visible desktop window of its own) is the user's new one: no later frame covers it,
// nothing is put back over it, and its name is written as "WallPaper" under
// HKEY_CURRENT_USER\Control Panel\Desktop with WM_SETTINGCHANGE (SPI_SETDESKWALLPAPER) to this
// process's windows.

#include "Platform/Types.h"

#include <cstddef>
#include <cstdint>

namespace platform {

// Where the next frame for part (screen coordinates) goes: X8R8G8B8 pixels, rows *pitch bytes
// apart, in memory the X server reads directly; valid until the next call. Null without a
// display or for an empty part.
std::uint32_t* RootBackgroundFrame(const RECT& part, std::size_t* pitch);
// Shows the frame written there while the desktop colour (GetSysColor(COLOR_BACKGROUND)) equals
// key, keeping the user's background first; otherwise, or once another program set a background,
// shows nothing (the user's background is put back in the first case). True when shown.
bool ShowRootBackgroundFrame(COLORREF key);
// Puts the user's background back exactly (properties and picture), frees the layer's pixmap and
// drops the file; nothing when this process keeps none. Also runs at exit and whenever the
// desktop colour is set to anything but the key of the frames shown.
void RestoreUserBackground();
// Puts back the background a process that is gone left in the file; false when there was none.
// Renderers call it first thing at start, in any mode.
bool RestoreLeftUserBackground();
// Starts watching the root for another program's background while a visible desktop window of
// this process covers it (once per process).
void WatchRootBackground();

}  // namespace platform
