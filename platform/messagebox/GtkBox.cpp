/*
 * Shows a box as a modal GTK dialog and turns the way it was closed into a button result. The
 * buttons are added with their Windows ids as GTK response ids, so a pressed button's response is
 * already the result. The button list must not be empty and the default index must lie inside it.
 */
#include "MessageBoxes.h"

#include "Platform/GtkThread.h"
#include "Platform/MessageBox.h"

#include <gtk/gtk.h>

namespace platform::boxes {

namespace {

// An underscore marks the letter that works as keyboard shortcut. Continue uses the o because it
// appears beside Cancel, which has the C.
const char* Label(int id) {
  switch (id) {
    case IDOK: return "_OK";
    case IDCANCEL: return "_Cancel";
    case IDABORT: return "_Abort";
    case IDRETRY: return "_Retry";
    case IDIGNORE: return "_Ignore";
    case IDYES: return "_Yes";
    case IDNO: return "_No";
    case IDTRYAGAIN: return "_Try Again";
    case IDCONTINUE: return "C_ontinue";
  }
  return "?";
}

GtkMessageType Kind(UINT type) {
  // Keeps only the icon bits: a type of 0x124 leaves 0x20, the question icon.
  switch (type & 0xF0) {
    case MB_ICONERROR: return GTK_MESSAGE_ERROR;
    case MB_ICONQUESTION: return GTK_MESSAGE_QUESTION;
    case MB_ICONWARNING: return GTK_MESSAGE_WARNING;
    case MB_ICONINFORMATION: return GTK_MESSAGE_INFO;
  }
  return GTK_MESSAGE_OTHER;
}

}  // namespace

bool Show(const Box& box, int* result) {
  return gtk::Run([&] {
    GtkWidget* dialog =
        gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, Kind(box.type), GTK_BUTTONS_NONE, "%s", box.text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), box.caption.c_str());
    GtkWidget* preferred = nullptr;
    for (size_t i = 0; i < box.buttons.size(); ++i) {
      GtkWidget* b = gtk_dialog_add_button(GTK_DIALOG(dialog), Label(box.buttons[i]), box.buttons[i]);
      if (static_cast<int>(i) == box.defaultButton) preferred = b;
    }
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), box.buttons[static_cast<size_t>(box.defaultButton)]);
    if (box.type & (MB_TOPMOST | MB_SYSTEMMODAL)) gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    // Realizing creates the dialog's native window, which has to exist before it can be tied to an
    // owner's window.
    gtk_widget_realize(dialog);
    gtk::SetTransientFor(GTK_WINDOW(dialog), box.owner);
    // A focused button takes Return for itself, so the default button needs the focus as well.
    if (preferred) gtk_widget_grab_focus(preferred);
    const int response = gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    // Button ids are positive, while GTK's own responses, such as closing the window, are
    // negative.
    if (response > 0) {
      *result = response;
    } else {  // closed without a button: Cancel where there is one, else the only button
      bool cancel = false;
      for (int b : box.buttons) cancel = cancel || b == IDCANCEL;
      *result = cancel ? IDCANCEL : box.buttons.front();
    }
  });
}

}  // namespace platform::boxes
