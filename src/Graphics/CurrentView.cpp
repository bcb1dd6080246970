#include "Graphics/CurrentView.h"

namespace {

// Constant-initialised, so a reader installed during another library's start-up is kept.
CurrentViewReader g_pfnReader = nullptr;

}  // namespace

void SetCurrentViewReader(CurrentViewReader reader) { g_pfnReader = reader; }

CurrentView GetCurrentView() { return g_pfnReader ? g_pfnReader() : CurrentView{}; }
