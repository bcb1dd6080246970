#pragma once
// The state behind dialogs and their controls, shared by the files of the dialog layer. A
// record is made and read on the dialog's thread; its GTK members belong to the GTK thread.
// m_lock guards what both threads touch (items, flags).

#include "Platform/DialogTemplate.h"
#include "Platform/DialogTesting.h"
#include "Platform/Dialogs.h"

#include <gtk/gtk.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform::dlg {

enum class Kind { PushButton, CheckBox, GroupBox, Static, Combo, Trackbar, ListView };

struct Control {
  HWND hwnd = nullptr, dialog = nullptr;
  int id = 0;
  Kind kind = Kind::Static;
  DWORD style = 0, exStyle = 0;
  RECT rect{};  // pixels in the dialog's client area

  std::mutex lock;
  std::vector<std::pair<std::string, LPARAM>> items;  // combo and list texts (as given) and data

  // GTK thread only.
  GtkWidget* widget = nullptr;  // the placed widget
  GtkWidget* inner = nullptr;   // the list view's tree view
  GtkListStore* store = nullptr;
  int quiet = 0;                // a programmatic change is under way: notify nothing
  int scroll = -1;              // the trackbar's TB_* code of the user's move under way
  int columnWidth = 0;
};

struct Dialog {
  HWND hwnd = nullptr, owner = nullptr;
  DialogTemplate tpl;
  int baseX = 0, baseY = 0;  // base units in pixels
  std::string font;          // Pango description of the dialog font
  std::vector<std::shared_ptr<Control>> controls;

  std::mutex lock;
  bool ended = false;
  INT_PTR result = 0;
  int defId = 0;

  // GTK thread only.
  GtkWidget* window = nullptr;
  GtkWidget* layout = nullptr;
};

// The running dialog of hwnd, or null.
std::shared_ptr<Dialog> FindDialog(HWND hwnd);
// The control record of hwnd, or null.
std::shared_ptr<Control> FindControl(HWND hwnd);

// A text of the ANSI code page as GTK shows it: UTF-8 that has bytes above 0x7F stays as it is.
std::string Shown(std::string_view ansi);
// A shown text with its '&' mnemonic marks in GTK's form ("&&" is a plain '&').
std::string Mnemonic(const std::string& shown);
// The template's UTF-8 text as the layer's windows keep it (ANSI code page).
std::string Kept(const std::string& utf8);

// Makes the GTK widget of a control and puts it into the dialog's layout. GTK thread.
void BuildWidget(Dialog& d, Control& c);
// The window procedure of every dialog control.
LRESULT CALLBACK ControlProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// Puts a placed widget at its control's rectangle. GTK thread.
void Place(Dialog& d, Control& c);
// The screen rectangle of the popup menu being tracked, empty when none.
RECT OpenMenuRect();
// The items of that menu as it shows them.
std::vector<testing::ShownMenuItem> OpenMenuItems();
// The icon's pixels as a new pixbuf, null for no icon. GTK thread.
GdkPixbuf* PixbufOf(HICON icon);
// Posts WM_COMMAND (code, control) to the control's dialog.
void Notify(const Control& c, int code);

}  // namespace platform::dlg
