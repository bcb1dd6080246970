#include "MessageBoxes.h"

#include "Platform/MessageBox.h"
#include "Platform/X11Display.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <mutex>

namespace platform::boxes {

namespace {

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
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] { ready = gtk_init_check(nullptr, nullptr); });
  if (!ready) return false;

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
  gtk_widget_realize(dialog);
  if (const unsigned long owner = XWindowOf(box.owner)) {
    GdkDisplay* display = gtk_widget_get_display(dialog);
    if (GDK_IS_X11_DISPLAY(display)) {
      gdk_x11_display_error_trap_push(display);
      if (GdkWindow* foreign = gdk_x11_window_foreign_new_for_display(display, owner)) {
        gdk_window_set_transient_for(gtk_widget_get_window(dialog), foreign);
        g_object_unref(foreign);
      }
      gdk_x11_display_error_trap_pop_ignored(display);
    }
  }
  if (preferred) gtk_widget_grab_focus(preferred);
  const int response = gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  while (gtk_events_pending()) gtk_main_iteration();
  if (response > 0) {
    *result = response;
  } else {  // closed without a button: Cancel where there is one, else the only button
    bool cancel = false;
    for (int b : box.buttons) cancel = cancel || b == IDCANCEL;
    *result = cancel ? IDCANCEL : box.buttons.front();
  }
  return true;
}

}  // namespace platform::boxes
