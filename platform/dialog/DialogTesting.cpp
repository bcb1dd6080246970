/*
 * Works running dialogs the way a user would and reads back what GTK really shows, for tests. With
 * is the usual way in: it resolves a window handle to its records and runs a piece of work on the
 * GTK thread, where the widgets may be touched. Actions answer false when the window is unknown or
 * of the wrong kind, while the readers fall back to an empty, zero or false value. Input enters
 * through GTK signals and events, so it takes the same route through the dialog layer as real
 * input.
 */
#include "Platform/DialogTesting.h"

#include "DialogState.h"
#include "Platform/GtkThread.h"
#include "Platform/X11Display.h"

#include <gdk/gdkx.h>

#include <cmath>

namespace platform::testing {

using namespace platform::dlg;

namespace {

// Runs work on the GTK thread with the dialog and control of hwnd (control null for a dialog).
template <class F>
bool With(HWND hwnd, F&& work) {
  // The shared pointers keep both records alive while the work runs, even if the dialog ends
  // meanwhile.
  std::shared_ptr<Control> c = FindControl(hwnd);
  std::shared_ptr<Dialog> d = FindDialog(c ? c->dialog : hwnd);
  if (!d) return false;
  bool ok = false;
  // The work writes to locals of the caller by reference, so all users of With rely on Run
  // returning only after it is done.
  gtk::Run([&] {
    // Tested on the GTK thread because the widgets are made and cleared there; they are null
    // before the build and after the dialog is forgotten.
    if (d->window && (!c || c->widget)) ok = work(*d, c.get());
  });
  return ok;
}

GtkWidget* WidgetOf(Dialog& d, Control* c) { return c ? c->widget : d.window; }

// The label that carries a control's text, or null for a dialog and for kinds without one. A group
// box without a caption label gives null too.
GtkWidget* TextWidget(Dialog& d, Control* c) {
  if (!c) return nullptr;
  switch (c->kind) {
    case Kind::Static: return c->widget;
    case Kind::GroupBox: return gtk_frame_get_label_widget(GTK_FRAME(c->widget));
    case Kind::PushButton:
    case Kind::CheckBox: return gtk_bin_get_child(GTK_BIN(c->widget));
    default: return nullptr;
  }
  (void)d;
}

void SendKey(GtkWidget* window, unsigned keyval, bool shift, bool press) {
  GdkDisplay* display = gtk_widget_get_display(window);
  GdkEvent* ev = gdk_event_new(press ? GDK_KEY_PRESS : GDK_KEY_RELEASE);
  // Freeing the event drops a reference on its window, so the event needs one of its own.
  ev->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window)));
  ev->key.time = GDK_CURRENT_TIME;
  ev->key.keyval = keyval;
  ev->key.state = shift ? GDK_SHIFT_MASK : 0;
  GdkKeymapKey* keys = nullptr;
  gint n = 0;
  // GTK's key lookup also goes by hardware code and group, so they are filled from the first
  // keymap entry that yields this keyval. Without an entry they stay 0.
  if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &keys, &n) && n > 0) {
    ev->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
    ev->key.group = static_cast<guint8>(keys[0].group);
  }
  g_free(keys);
  gdk_event_set_device(ev, gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
  // Goes straight into GTK's dispatch, past the X server, so the dialog gets the key even when it
  // lacks the X input focus.
  gtk_main_do_event(ev);
  gdk_event_free(ev);
}

}  // namespace

bool Click(HWND control) {
  return With(control, [](Dialog&, Control* c) {
    // Check boxes pass as well, being GTK buttons. Sensitivity counts the parents, so a control of
    // a disabled dialog refuses the click.
    if (!c || !GTK_IS_BUTTON(c->widget) || !gtk_widget_is_sensitive(c->widget)) return false;
    gtk_button_clicked(GTK_BUTTON(c->widget));
    return true;
  });
}

bool Choose(HWND combo, int index) {
  return With(combo, [&](Dialog&, Control* c) {
    if (!c || c->kind != Kind::Combo || !gtk_widget_is_sensitive(c->widget)) return false;
    // Emits "changed" as a user's choice does; -1 clears the choice.
    gtk_combo_box_set_active(GTK_COMBO_BOX(c->widget), index);
    return true;
  });
}

bool Slide(HWND trackbar, int position, bool dragging) {
  return With(trackbar, [&](Dialog&, Control* c) {
    if (!c || c->kind != Kind::Trackbar || !gtk_widget_is_sensitive(c->widget)) return false;
    gboolean stop = FALSE;
    // GtkRange emits this signal for the user's moves but not for a value set by code, so emitting
    // it runs the handling of a user's move. A jump stands for dragging, a page step for a
    // finished move.
    g_signal_emit_by_name(c->widget, "change-value", dragging ? GTK_SCROLL_JUMP : GTK_SCROLL_PAGE_FORWARD,
                          static_cast<double>(position), &stop);
    return true;
  });
}

bool SelectRows(HWND listView, const std::vector<int>& rows) {
  return With(listView, [&](Dialog&, Control* c) {
    if (!c || c->kind != Kind::ListView) return false;
    GtkTreeSelection* sel = gtk_tree_view_get_selection(GTK_TREE_VIEW(c->inner));
    gtk_tree_selection_unselect_all(sel);
    for (int r : rows) {
      // The index list of a path ends with -1.
      GtkTreePath* path = gtk_tree_path_new_from_indices(r, -1);
      gtk_tree_selection_select_path(sel, path);
      gtk_tree_path_free(path);
    }
    return true;
  });
}

bool PressKey(HWND dialog, unsigned keyval, bool shift) {
  return With(dialog, [&](Dialog& d, Control* c) {
    if (c) return false;
    while (gtk_events_pending()) gtk_main_iteration();  // what the server said so far comes first
    SendKey(d.window, keyval, shift, true);
    SendKey(d.window, keyval, shift, false);
    return true;
  });
}

bool PressClose(HWND dialog) {
  return With(dialog, [](Dialog& d, Control* c) {
    if (c) return false;
    // GTK delivers the close as a delete event later, and OnDelete turns that into WM_CLOSE. True
    // therefore means asked for, not closed.
    gtk_window_close(GTK_WINDOW(d.window));
    return true;
  });
}

std::string ShownText(HWND window) {
  std::string text;
  With(window, [&](Dialog& d, Control* c) {
    // A window without a title gives null, which a std::string can not take.
    if (!c) text = gtk_window_get_title(GTK_WINDOW(d.window)) ? gtk_window_get_title(GTK_WINDOW(d.window)) : "";
    else if (c->kind == Kind::Combo) {
      gchar* t = gtk_combo_box_text_get_active_text(GTK_COMBO_BOX_TEXT(c->widget));
      text = t ? t : "";
      g_free(t);
    } else if (GtkWidget* label = TextWidget(d, c)) {
      // The text as displayed, without mnemonic marks. A trackbar or list view has no label and
      // leaves the text empty.
      text = gtk_label_get_text(GTK_LABEL(label));
    }
    return true;
  });
  return text;
}

bool ShownChecked(HWND checkBox) {
  bool on = false;
  With(checkBox, [&](Dialog&, Control* c) {
    on = c && c->kind == Kind::CheckBox && gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(c->widget));
    return true;
  });
  return on;
}

std::vector<std::string> ShownItems(HWND control) {
  std::vector<std::string> items;
  With(control, [&](Dialog&, Control* c) {
    if (!c) return false;
    GtkTreeModel* model = c->kind == Kind::Combo ? gtk_combo_box_get_model(GTK_COMBO_BOX(c->widget))
                          : c->kind == Kind::ListView ? GTK_TREE_MODEL(c->store) : nullptr;
    if (!model) return false;
    // A combo names the column of its texts; the list view's first column is 0.
    const int column = c->kind == Kind::Combo ? gtk_combo_box_get_entry_text_column(GTK_COMBO_BOX(c->widget)) : 0;
    GtkTreeIter it;
    for (gboolean more = gtk_tree_model_get_iter_first(model, &it); more; more = gtk_tree_model_iter_next(model, &it)) {
      gchar* t = nullptr;
      // The model hands out a copy of the string, which is freed below.
      gtk_tree_model_get(model, &it, column, &t, -1);
      items.emplace_back(t ? t : "");
      g_free(t);
    }
    return true;
  });
  return items;
}

std::vector<int> ShownSelection(HWND control) {
  std::vector<int> rows;
  With(control, [&](Dialog&, Control* c) {
    // Always one entry for a combo, -1 when nothing is chosen; a list view gives as many as it has
    // selected rows.
    if (c && c->kind == Kind::Combo) rows.push_back(gtk_combo_box_get_active(GTK_COMBO_BOX(c->widget)));
    if (c && c->kind == Kind::ListView) {
      GList* sel = gtk_tree_selection_get_selected_rows(gtk_tree_view_get_selection(GTK_TREE_VIEW(c->inner)), nullptr);
      for (GList* k = sel; k; k = k->next) rows.push_back(gtk_tree_path_get_indices(static_cast<GtkTreePath*>(k->data))[0]);
      g_list_free_full(sel, reinterpret_cast<GDestroyNotify>(gtk_tree_path_free));
    }
    return true;
  });
  return rows;
}

int ShownPosition(HWND trackbar) {
  int pos = 0;
  With(trackbar, [&](Dialog&, Control* c) {
    // The range holds a double; rounding keeps 6.9999 from reading as 6.
    if (c && c->kind == Kind::Trackbar) pos = static_cast<int>(std::lround(gtk_range_get_value(GTK_RANGE(c->widget))));
    return true;
  });
  return pos;
}

bool TextFits(HWND control) {
  bool fits = false;
  With(control, [&](Dialog& d, Control* c) {
    GtkWidget* label = TextWidget(d, c);
    // A null label also covers the dialog itself, so c can be used below.
    if (!label) return false;
    GtkAllocation a;
    gtk_widget_get_allocation(label, &a);
    GtkAllocation outer;
    gtk_widget_get_allocation(c->widget, &outer);
    int w = 0, h = 0;
    // The size the text needs, against the space it was given. With a control from x 10 to 80 and
    // a label at 14 that is 60 wide, a text of 52 fits (14 + 52 = 66) and one of 64 does not.
    pango_layout_get_pixel_size(gtk_label_get_layout(GTK_LABEL(label)), &w, &h);
    // The text must fit its label and the label the control.
    fits = w <= a.width && h <= a.height && a.x >= outer.x && a.y >= outer.y &&
           a.x + std::min(w, a.width) <= outer.x + outer.width && a.y + std::min(h, a.height) <= outer.y + outer.height;
    return true;
  });
  return fits;
}

bool ShownVisible(HWND window) {
  bool on = false;
  With(window, [&](Dialog& d, Control* c) {
    // Counts the parents too: a control of a hidden dialog is not visible, whatever its own flag
    // says.
    on = gtk_widget_is_visible(WidgetOf(d, c));
    return true;
  });
  return on;
}

bool ShownEnabled(HWND window) {
  bool on = false;
  With(window, [&](Dialog& d, Control* c) {
    on = gtk_widget_is_sensitive(WidgetOf(d, c));
    return true;
  });
  return on;
}

bool ShownFocused(HWND control) {
  bool on = false;
  With(control, [&](Dialog& d, Control* c) {
    GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(d.window));
    // The focus may sit on a widget inside the placed one, such as a list view's tree view.
    on = c && focus && (focus == c->widget || gtk_widget_is_ancestor(focus, c->widget));
    return true;
  });
  return on;
}

RECT ShownRect(HWND window) {
  RECT r{};
  With(window, [&](Dialog& d, Control* c) {
    GdkWindow* top = gtk_widget_get_window(d.window);
    if (!top) return false;
    int ox = 0, oy = 0;
    gdk_window_get_origin(top, &ox, &oy);
    const POINT origin = XScreenOrigin();
    GtkAllocation a;
    gtk_widget_get_allocation(c ? c->widget : d.layout, &a);
    // Allocations count from the dialog's GDK window and its origin from the X root; taking off
    // XScreenOrigin gives the layer's screen coordinates. With a window at 1930, a control at 10
    // and the origin at 1920, left is 20. For a dialog the layout is measured, its client area.
    r = {ox + a.x - origin.x, oy + a.y - origin.y, ox + a.x + a.width - origin.x, oy + a.y + a.height - origin.y};
    return true;
  });
  return r;
}

std::string DialogFont(HWND dialog) {
  auto d = FindDialog(dialog);
  // Needs no GTK thread: the font is set before the record can be found and does not change
  // afterwards.
  return d ? d->font : std::string();
}

unsigned long DialogXWindow(HWND dialog) {
  unsigned long xid = 0;
  With(dialog, [&](Dialog& d, Control* c) {
    GdkWindow* w = gtk_widget_get_window(d.window);
    if (!c && w && GDK_IS_X11_WINDOW(w)) xid = gdk_x11_window_get_xid(w);
    return true;
  });
  return xid;
}

unsigned long FileChooserXWindow() {
  unsigned long xid = 0;
  gtk::Run([&] {
    GList* windows = gtk_window_list_toplevels();
    for (GList* w = windows; w && !xid; w = w->next) {
      GtkWidget* widget = GTK_WIDGET(w->data);
      GdkWindow* gdk = gtk_widget_get_window(widget);
      // Only a mapped chooser counts, so one that is built but not on screen gives 0.
      if (GTK_IS_FILE_CHOOSER_DIALOG(widget) && gtk_widget_get_mapped(widget) && gdk && GDK_IS_X11_WINDOW(gdk))
        xid = gdk_x11_window_get_xid(gdk);
    }
    g_list_free(windows);
  });
  return xid;
}

bool SaveDialogPicture(HWND dialog, const std::string& path) {
  return With(dialog, [&](Dialog& d, Control* c) {
    if (c) return false;
    const int w = gtk_widget_get_allocated_width(d.window), h = gtk_widget_get_allocated_height(d.window);
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_t* cr = cairo_create(s);
    // Draws the widgets into an image instead of copying the screen, so other windows on top do
    // not show in the picture.
    gtk_widget_draw(d.window, cr);
    cairo_destroy(cr);
    const bool ok = cairo_surface_write_to_png(s, path.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(s);
    return ok;
  });
}

// The qualification is needed: the plain name would find this function again and recurse without
// end.
RECT OpenMenuRect() { return platform::dlg::OpenMenuRect(); }

std::vector<ShownMenuItem> OpenMenuItems() { return platform::dlg::OpenMenuItems(); }

}  // namespace platform::testing
