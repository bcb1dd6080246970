// Keeping the user's background comes with the saved-background file; until then the overlay
// leaves the root with its last frame when it hides.

#include "UserBackground.h"

namespace platform::ddraw {

void SaveUserBackground() {}
void RestoreUserBackground() {}
void TakeForeignBackground() {}

}  // namespace platform::ddraw
