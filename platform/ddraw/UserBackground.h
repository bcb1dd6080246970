#pragma once
// The user's root background while the overlay covers the root: what the overlay's root picture
// (RootPicture.h) asks of whoever keeps it. Main thread of the overlay.

namespace platform::ddraw {

// Keeps the user's background (the root-pixmap properties and their picture, or without them
// the colour of an uncovered part of the root) before the overlay's first frame covers it.
void SaveUserBackground();
// Gives the kept background back to the root and forgets it; nothing when none is kept. Called
// when the overlay hides, when it is released and at exit.
void RestoreUserBackground();
// Another program set the root background while the overlay covered it: that one is the user's
// now, and the kept one is forgotten.
void TakeForeignBackground();

}  // namespace platform::ddraw
