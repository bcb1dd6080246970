// Prints the bytes of the resource "Changing" so a test can watch incremental rebuilds.
#include "Platform/Win32.h"

#include <cstdio>

int main() {
  HRSRC r = FindResourceA(nullptr, "Changing", RT_RCDATA);
  if (!r) return 1;
  std::fwrite(LockResource(LoadResource(nullptr, r)), 1, SizeofResource(nullptr, r), stdout);
  return 0;
}
