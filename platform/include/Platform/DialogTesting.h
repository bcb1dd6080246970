#pragma once
// Tests acting on dialogs (Dialogs.h) as a user would: each action goes through the GTK signal
// or event that the real action raises, so the dialog sees exactly what a user's action gives
// (notifications included). Reading back gives what the dialog shows, not what the layer keeps.
// Every call runs on the GTK thread and returns false (or an empty value) for a window that is no
// dialog or control of this layer.

#include "Platform/Types.h"

#include <string>
#include <vector>

namespace platform::testing {

// Clicks a button (a check box toggles).
bool Click(HWND control);
// Picks item index of a drop-down list, as from its opened list.
bool Choose(HWND combo, int index);
// Moves a trackbar's thumb to position: dragging it, or else with a page key.
bool Slide(HWND trackbar, int position, bool dragging);
// Makes exactly these rows of a list view selected, as with Ctrl-clicks.
bool SelectRows(HWND listView, const std::vector<int>& rows);
// Presses and releases a key (a GDK key value) on the dialog's window, with Shift when asked.
bool PressKey(HWND dialog, unsigned keyval, bool shift = false);
// Presses the close button of the dialog's frame.
bool PressClose(HWND dialog);

// The text shown (UTF-8): a dialog's title, a control's caption, a list's chosen item.
std::string ShownText(HWND window);
// Whether a check box shows its check.
bool ShownChecked(HWND checkBox);
// The items a drop-down list or list view shows, in order.
std::vector<std::string> ShownItems(HWND control);
// The rows a list view shows selected; for a drop-down list its chosen item (-1: none).
std::vector<int> ShownSelection(HWND control);
// A trackbar's thumb position.
int ShownPosition(HWND trackbar);
// Whether the control's text fits inside it.
bool TextFits(HWND control);
// Whether the widget is shown, takes input, has the focus.
bool ShownVisible(HWND window);
bool ShownEnabled(HWND window);
bool ShownFocused(HWND control);
// The screen rectangle the widget is given (a dialog: its client area).
RECT ShownRect(HWND window);
// The Pango font description of the dialog's font.
std::string DialogFont(HWND dialog);
// The X window that shows the dialog, 0 before it is shown.
unsigned long DialogXWindow(HWND dialog);
// The X window of the open-file dialog (FileDialog.h) being shown, 0 while none is mapped.
unsigned long FileChooserXWindow();
// Writes the dialog's picture as a PNG file.
bool SaveDialogPicture(HWND dialog, const std::string& path);
// The screen rectangle of the popup menu being tracked (Menus.h), empty while none is shown.
RECT OpenMenuRect();
// One item of a shown menu: its label without mnemonic marks (UTF-8), or a separator.
struct ShownMenuItem {
  std::string text;
  bool separator = false;
  bool enabled = true;
  bool checked = false;
  RECT rect{};  // where it lies on the screen, scrolled or not
};
// The items of the popup menu being tracked, in order; empty while none is shown.
std::vector<ShownMenuItem> OpenMenuItems();

}  // namespace platform::testing
