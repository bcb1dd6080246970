#pragma once
// The user's X root background while a wallpaper of this layer covers the root: kept before the
// first frame covers it and given back afterwards.
//
// Kept are the root-pixmap properties (_XROOTPMAP_ID, ESETROOT_PMAP_ID) with their pixmap's
// picture, or without them the colour of an uncovered part of the root, in a file under
// $QUILLMERE_ROOT that the keeping process holds locked. A process that ended without giving
// it back (killed, crashed) leaves the file to the next start, which gives it back first.
//
// A background another program sets while this process covers the root is the user's new one:
// the kept one is forgotten and the new one's name is written as "WallPaper" under
// HKEY_CURRENT_USER\Control Panel\Desktop with WM_SETTINGCHANGE (SPI_SETDESKWALLPAPER) to this
// process's windows, so a wallpaper watching that value stops.

namespace platform {

// Keeps the user's background unless this process keeps it already (giving back a left one
// first); it is given back at exit too. False without a display or when the file cannot be
// written.
bool SaveUserBackground();
// Notes the pixmap this process has made the root's background (0: none any more), so that a
// start after a kill frees it and knows that the root still shows it.
void NoteOwnRootBackground(unsigned long pixmap);
// Gives the kept background back exactly (properties and picture) and drops the file; nothing
// when none is kept. The noted pixmap is left to its maker.
void RestoreUserBackground();
// Another program set the root's background while this process covered it: that one stays, the
// kept one is dropped, and the new one is written as "WallPaper" (its messages are posted, not
// handled within this call).
void TakeForeignBackground();
// Gives back the background that a process that is gone left in the file, unless another
// program's background has replaced its pixmap since, and frees that pixmap; false when there
// was none. Renderers call it first thing at start, in any mode.
bool RestoreLeftUserBackground();
// Watches the root, from now on, for another program's background set while a visible desktop
// window of this process covers it (once per process).
void WatchRootBackground();

}  // namespace platform
