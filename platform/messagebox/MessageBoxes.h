#pragma once
// The two back ends of MessageBoxA and what they share.

#include "Platform/Types.h"

#include <string>
#include <vector>

namespace platform::boxes {

struct Box {
  HWND owner;
  std::string caption, text;  // UTF-8
  UINT type;
  std::vector<int> buttons;   // results, left to right
  int defaultButton;          // index into buttons
};

// Writes the box to standard error and the box log; returns the default button's result.
int Log(const Box& box);
// Shows the box as a GTK dialog; false when GTK cannot open the display.
bool Show(const Box& box, int* result);

}  // namespace platform::boxes
