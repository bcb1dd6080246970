// Saves a settings tree below the key named by its argument, as the front end's dialog does.

#include "Settings/Node.h"

#include "Platform/Registry.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  Node tree;
  tree.Get("Language") = "ru";
  tree.Get("GraphicsQuality") = 2;
  tree.Get("GammaControl") = 1.25f;
  tree.Get("CurMonitor") = -1;
  return tree.SaveToRegistry(HKEY_LOCAL_MACHINE, argv[1]) ? 0 : 1;
}
