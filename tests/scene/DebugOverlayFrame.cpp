/*
 * Both calls reach the one CDebugInfo instance, so they share its contents.
 */
#include "DebugOverlayFrame.h"

#include "Graphics/DebugInfo.h"

void ClearDebugOverlay() { CDebugInfo::GetInstance()->ClearFrame(); }

void RenderDebugOverlay() { CDebugInfo::GetInstance()->Render(); }
