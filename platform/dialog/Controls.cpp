/*
 * Makes GTK widgets behave as dialog controls: window messages become GTK calls, and GTK signals
 * become notifications to the dialog. BuildWidget creates the widget and connects its signals;
 * from then on ControlProc finds the control by its handle and hands control messages to the
 * handler for its kind, which reaches the widget through gtk::Run. Combo boxes and list views keep
 * their texts and item data in c.items under c.lock and the displayed text in the widget, so both
 * must change at the same index. Changes the program makes run inside Quietly, so their signals
 * are not reported as the user's.
 */
#include "DialogState.h"

#include "Platform/CommonControls.h"
#include "Platform/GtkThread.h"
#include "Platform/Window.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

namespace platform::dlg {

namespace {

std::string TextOf(HWND hwnd) {
  const int n = GetWindowTextLengthA(hwnd);
  // One byte more than the text, for the terminating zero that GetWindowTextA writes; the resize
  // below cuts it off again and follows the length really copied.
  std::string text(static_cast<size_t>(n) + 1, '\0');
  text.resize(static_cast<size_t>(GetWindowTextA(hwnd, text.data(), n + 1)));
  return text;
}

// Runs a programmatic change that must notify nothing.
template <class F>
void Quietly(Control& c, F&& change) {
  // A counter and not a flag, so the end of a nested change leaves the outer one quiet. It works
  // because GTK raises these signals before the changing call returns.
  ++c.quiet;
  change();
  --c.quiet;
}

// Needs the widget to exist. Combo boxes, trackbars and list views have no caption to show, so for
// them nothing happens.
void SetShownText(Control& c, const std::string& shown) {
  switch (c.kind) {
    case Kind::PushButton:
    case Kind::CheckBox:
      gtk_button_set_label(GTK_BUTTON(c.widget), Mnemonic(shown).c_str());
      gtk_button_set_use_underline(GTK_BUTTON(c.widget), TRUE);
      break;
    case Kind::GroupBox:
      // Null removes the label altogether, where an empty string would still leave one in the
      // frame.
      gtk_frame_set_label(GTK_FRAME(c.widget), shown.empty() ? nullptr : shown.c_str());
      break;
    case Kind::Static:
      // With SS_NOPREFIX an ampersand is plain text, so the string must bypass Mnemonic, which
      // would also double its underscores.
      if (c.style & SS_NOPREFIX) gtk_label_set_text(GTK_LABEL(c.widget), shown.c_str());
      else gtk_label_set_text_with_mnemonic(GTK_LABEL(c.widget), Mnemonic(shown).c_str());
      break;
    default: break;
  }
}

// BM_CLICK ends here too, as it makes the button emit the same signal as a user's click.
void OnClicked(GtkButton*, gpointer data) {
  auto* c = static_cast<Control*>(data);
  if (!c->quiet) Notify(*c, BN_CLICKED);
}

// GTK has already switched the box when this runs. For the types that are not automatic the switch
// is undone before the dialog is told, and the dialog sets the state it wants with BM_SETCHECK.
// Undoing it raises this signal again; the quiet count ends that inner call at once.
void OnToggled(GtkToggleButton* b, gpointer data) {
  auto* c = static_cast<Control*>(data);
  if (c->quiet) return;
  const DWORD type = c->style & BS_TYPEMASK;
  if (type == BS_CHECKBOX || type == BS_3STATE)  // not automatic: the dialog decides the state
    Quietly(*c, [&] { gtk_toggle_button_set_active(b, !gtk_toggle_button_get_active(b)); });
  Notify(*c, BN_CLICKED);
}

// The new choice is already active in the widget when the dialog is notified.
void OnChanged(GtkComboBox*, gpointer data) {
  auto* c = static_cast<Control*>(data);
  if (c->quiet) return;
  Notify(*c, CBN_SELCHANGE);
  Notify(*c, CBN_SELENDOK);
}

// GTK says how the user moves the thumb before the value changes; a programmatic change comes
// without it.
gboolean OnChangeValue(GtkRange*, GtkScrollType scroll, double, gpointer data) {
  // Leaves the kind of movement in c->scroll for OnValue, which runs when GTK then changes the
  // value.
  auto* c = static_cast<Control*>(data);
  switch (scroll) {
    case GTK_SCROLL_JUMP: c->scroll = TB_THUMBTRACK; break;
    case GTK_SCROLL_STEP_BACKWARD:
    case GTK_SCROLL_STEP_LEFT:
    case GTK_SCROLL_STEP_UP: c->scroll = TB_LINEUP; break;
    case GTK_SCROLL_STEP_FORWARD:
    case GTK_SCROLL_STEP_RIGHT:
    case GTK_SCROLL_STEP_DOWN: c->scroll = TB_LINEDOWN; break;
    case GTK_SCROLL_PAGE_BACKWARD:
    case GTK_SCROLL_PAGE_LEFT:
    case GTK_SCROLL_PAGE_UP: c->scroll = TB_PAGEUP; break;
    case GTK_SCROLL_START: c->scroll = TB_TOP; break;
    case GTK_SCROLL_END: c->scroll = TB_BOTTOM; break;
    // Page forward, right and down come here, along with any scroll type not listed above.
    default: c->scroll = TB_PAGEDOWN; break;
  }
  return FALSE;  // GTK sets the value
}

// Uses up the code left by OnChangeValue, so one gesture explains one change; a value that changes
// with no code waiting is not reported.
void OnValue(GtkRange* range, gpointer data) {
  auto* c = static_cast<Control*>(data);
  const int code = c->scroll;
  c->scroll = -1;
  if (c->quiet || code < 0) return;
  const int pos = static_cast<int>(std::lround(gtk_range_get_value(range)));
  // Posted, so the GTK side does not wait for the dialog procedure. The code is in the low word
  // and the position in the high one: tracking (5) at 50 gives 0x00320005. The position thus keeps
  // 16 bits.
  PostMessageA(c->dialog, WM_HSCROLL, MAKEWPARAM(code, pos), reinterpret_cast<LPARAM>(c->hwnd));
}

// Takes the lock itself, so the handlers call it before they lock.
int Count(Control& c) {
  std::lock_guard g(c.lock);
  return static_cast<int>(c.items.size());
}

// A null buffer asks for the length. Otherwise at most max - 1 characters and a zero are written,
// and the count without the zero is returned: "abcdef" with max 4 gives "abc" and 3. A size of
// zero or less writes nothing.
LRESULT CopyText(const std::string& text, char* out, int max) {
  if (!out) return static_cast<LRESULT>(text.size());
  if (max <= 0) return 0;
  const size_t n = std::min(text.size(), static_cast<size_t>(max - 1));
  std::memcpy(out, text.data(), n);
  out[n] = 0;
  return static_cast<LRESULT>(n);
}

// Like the other handlers, returns nullopt for a message it does not know, which ControlProc then
// passes to the default procedure.
std::optional<LRESULT> Button(Control& c, UINT msg, WPARAM wParam) {
  switch (msg) {
    case BM_GETCHECK: {
      LRESULT r = BST_UNCHECKED;
      if (c.kind == Kind::CheckBox)
        gtk::Run([&] {
          // GTK keeps this mark apart from the active flag, so it is asked first and wins over
          // checked.
          if (gtk_toggle_button_get_inconsistent(GTK_TOGGLE_BUTTON(c.widget))) r = BST_INDETERMINATE;
          else if (gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(c.widget))) r = BST_CHECKED;
        });
      return r;
    }
    case BM_SETCHECK:
      if (c.kind == Kind::CheckBox)
        gtk::Run([&] {
          Quietly(c, [&] {
            // Both flags are set each time, so an earlier indeterminate mark does not outlast a
            // plain checked or unchecked.
            gtk_toggle_button_set_inconsistent(GTK_TOGGLE_BUTTON(c.widget), wParam == BST_INDETERMINATE);
            gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(c.widget), wParam == BST_CHECKED);
          });
        });
      return 0;
    case BM_GETSTATE: {
      LRESULT r = 0;
      gtk::Run([&] {
        if (c.kind == Kind::CheckBox && gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(c.widget))) r |= BST_CHECKED;
        if (gtk_widget_has_focus(c.widget)) r |= BST_FOCUS;
      });
      return r;
    }
    case BM_CLICK:
      gtk::Run([&] {
        // The sensitivity test is needed because gtk_button_clicked emits the signal on a disabled
        // button too. The call is not quiet: the dialog must hear of this click.
        if (gtk_widget_is_sensitive(c.widget)) gtk_button_clicked(GTK_BUTTON(c.widget));
      });
      return 0;
  }
  return std::nullopt;
}

std::optional<LRESULT> Combo(Control& c, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto* combo = reinterpret_cast<GtkComboBoxText**>(&c.widget);
  switch (msg) {
    case CB_ADDSTRING:
    case CB_INSERTSTRING: {
      const std::string text = lParam ? reinterpret_cast<const char*>(lParam) : "";
      int at;
      {
        std::lock_guard g(c.lock);
        const int n = static_cast<int>(c.items.size());
        // CB_ADDSTRING and a negative index append. An insertion may also name the end itself:
        // with three items index 3 is accepted and 4 gives CB_ERR.
        at = msg == CB_ADDSTRING || static_cast<int>(wParam) < 0 ? n : static_cast<int>(wParam);
        if (at > n) return CB_ERR;
        c.items.insert(c.items.begin() + at, {text, 0});
      }
      // The list keeps the caller's text and the widget gets its shown form. The lock is already
      // released, so it is not held while the GTK side runs.
      const std::string shown = Shown(text);
      gtk::Run([&] { Quietly(c, [&] { gtk_combo_box_text_insert_text(*combo, at, shown.c_str()); }); });
      return at;
    }
    case CB_DELETESTRING: {
      const int i = static_cast<int>(wParam);
      int left;
      {
        std::lock_guard g(c.lock);
        if (i < 0 || i >= static_cast<int>(c.items.size())) return CB_ERR;
        c.items.erase(c.items.begin() + i);
        // Counted under the same lock as the removal, so the returned number belongs to this
        // deletion.
        left = static_cast<int>(c.items.size());
      }
      gtk::Run([&] { Quietly(c, [&] { gtk_combo_box_text_remove(*combo, i); }); });
      return left;
    }
    case CB_RESETCONTENT:
      {
        std::lock_guard g(c.lock);
        c.items.clear();
      }
      gtk::Run([&] { Quietly(c, [&] { gtk_combo_box_text_remove_all(*combo); }); });
      return 0;
    case CB_GETCOUNT: return Count(c);
    case CB_SETCURSEL: {
      const int i = static_cast<int>(wParam);
      // An index outside the list, -1 included, clears the selection and returns CB_ERR.
      const bool inside = i >= 0 && i < Count(c);
      gtk::Run([&] { Quietly(c, [&] { gtk_combo_box_set_active(GTK_COMBO_BOX(c.widget), inside ? i : -1); }); });
      return inside ? i : CB_ERR;
    }
    case CB_GETCURSEL: {
      int i = -1;
      gtk::Run([&] { i = gtk_combo_box_get_active(GTK_COMBO_BOX(c.widget)); });
      return i < 0 ? CB_ERR : i;
    }
    case CB_SETITEMDATA:
    case CB_GETITEMDATA:
    case CB_GETLBTEXT:
    case CB_GETLBTEXTLEN: {
      // These four messages need nothing from the widget, so the lock can be held from the range
      // check to the copy.
      std::lock_guard g(c.lock);
      const int i = static_cast<int>(wParam);
      if (i < 0 || i >= static_cast<int>(c.items.size())) return CB_ERR;
      auto& item = c.items[static_cast<size_t>(i)];
      if (msg == CB_SETITEMDATA) return item.second = lParam, TRUE;
      if (msg == CB_GETITEMDATA) return item.second;
      if (msg == CB_GETLBTEXTLEN) return static_cast<LRESULT>(item.first.size());
      // The message carries no buffer size: the caller must provide room for the length from
      // CB_GETLBTEXTLEN plus the zero.
      return CopyText(item.first, reinterpret_cast<char*>(lParam), static_cast<int>(item.first.size()) + 1);
    }
    case CB_GETDROPPEDSTATE: {
      gboolean shown = FALSE;
      gtk::Run([&] { g_object_get(c.widget, "popup-shown", &shown, nullptr); });
      return shown ? TRUE : FALSE;
    }
  }
  return std::nullopt;
}

std::optional<LRESULT> Trackbar(Control& c, UINT msg, WPARAM, LPARAM lParam) {
  GtkRange* range = GTK_RANGE(c.widget);
  LRESULT r = 0;
  // Sets both ends at once and moves the position into the new range. A page is a fifth of the
  // range but at least 1: 0 to 100 gives 20, 0 to 3 gives 1. An upper end below the lower one is
  // raised to it, which also keeps the bounds of the clamp in order.
  auto setRange = [&](double lo, double hi) {
    gtk::Run([&] {
      Quietly(c, [&] {
        GtkAdjustment* a = gtk_range_get_adjustment(range);
        const double page = std::max(1.0, std::floor((hi - lo) / 5));
        gtk_adjustment_configure(a, std::clamp(gtk_adjustment_get_value(a), lo, std::max(lo, hi)), lo,
                                 std::max(lo, hi), 1, page, 0);
      });
    });
  };
  switch (msg) {
    case TBM_GETPOS: gtk::Run([&] { r = std::lround(gtk_range_get_value(range)); }); return r;
    case TBM_GETRANGEMIN:
      gtk::Run([&] { r = std::lround(gtk_adjustment_get_lower(gtk_range_get_adjustment(range))); });
      return r;
    case TBM_GETRANGEMAX:
      gtk::Run([&] { r = std::lround(gtk_adjustment_get_upper(gtk_range_get_adjustment(range))); });
      return r;
    case TBM_SETPOS:
      // GTK limits the value to the current range, so a caller that wants a position outside it
      // must set the range first.
      gtk::Run([&] { Quietly(c, [&] { gtk_range_set_value(range, static_cast<double>(lParam)); }); });
      return 0;
    case TBM_SETRANGE:
      // The minimum is in the low word and the maximum in the high one. Going through short keeps
      // the sign: 0xFFF6 is -10.
      setRange(static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam)));
      return 0;
    case TBM_SETRANGEMIN:
    // Reads both ends, replaces one and sets the pair. The lower end prevails: a minimum of 120
    // over a maximum of 100 gives 120 to 120, and a maximum of -5 under a minimum of 0 gives 0 to
    // 0.
    case TBM_SETRANGEMAX: {
      double lo = 0, hi = 0;
      gtk::Run([&] {
        lo = gtk_adjustment_get_lower(gtk_range_get_adjustment(range));
        hi = gtk_adjustment_get_upper(gtk_range_get_adjustment(range));
      });
      (msg == TBM_SETRANGEMIN ? lo : hi) = static_cast<double>(lParam);
      setRange(lo, hi);
      return 0;
    }
  }
  return std::nullopt;
}

std::optional<LRESULT> ListView(Control& c, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto* view = GTK_TREE_VIEW(c.inner);
  // The row for those messages that carry it in wParam; LVM_INSERTITEMA and LVM_GETITEMA take
  // theirs from the item structure.
  const int i = static_cast<int>(wParam);
  // Asks the widget, since selection and focus are not kept in c.items. GTK's cursor row counts as
  // the focused one, and the mask drops the bits the caller did not ask for.
  auto selectedState = [&](int row, UINT mask) {
    UINT state = 0;
    gtk::Run([&] {
      GtkTreePath* path = gtk_tree_path_new_from_indices(row, -1);
      if (gtk_tree_selection_path_is_selected(gtk_tree_view_get_selection(view), path)) state |= LVIS_SELECTED;
      // Stays null when the tree has no cursor; otherwise the path is a copy that has to be freed.
      GtkTreePath* cursor = nullptr;
      gtk_tree_view_get_cursor(view, &cursor, nullptr);
      if (cursor && gtk_tree_path_compare(cursor, path) == 0) state |= LVIS_FOCUSED;
      if (cursor) gtk_tree_path_free(cursor);
      gtk_tree_path_free(path);
    });
    return state & mask;
  };
  auto inside = [&](int row) { return row >= 0 && row < Count(c); };
  switch (msg) {
    case LVM_INSERTCOLUMNA: {
      const auto* col = reinterpret_cast<const LVCOLUMNA*>(lParam);
      if (!col || c.columnWidth) return -1;  // one column
      // A width other than zero also marks the column as inserted, so it is held to at least 1.
      // Otherwise a column inserted with width 0 would let a second one in.
      c.columnWidth = (col->mask & LVCF_WIDTH) ? std::max(1, col->cx) : 1;
      gtk::Run([&] {
        // The tree column has existed since BuildWidget; inserting it gives it a width and a
        // title.
        GtkTreeViewColumn* column = gtk_tree_view_get_column(view, 0);
        gtk_tree_view_column_set_sizing(column, GTK_TREE_VIEW_COLUMN_FIXED);
        gtk_tree_view_column_set_fixed_width(column, c.columnWidth);
        if ((col->mask & LVCF_TEXT) && col->pszText) gtk_tree_view_column_set_title(column, Shown(col->pszText).c_str());
      });
      return 0;
    }
    case LVM_GETCOLUMNWIDTH: return i == 0 ? c.columnWidth : 0;
    case LVM_INSERTITEMA: {
      const auto* item = reinterpret_cast<const LVITEMA*>(lParam);
      if (!item || item->iSubItem != 0) return -1;
      const std::string text = (item->mask & LVIF_TEXT) && item->pszText ? item->pszText : "";
      int at;
      {
        std::lock_guard g(c.lock);
        // Rows past the end are appended and negative ones go to the front: with three rows, 100
        // becomes 3. The row really used is returned.
        at = std::clamp(item->iItem, 0, static_cast<int>(c.items.size()));
        c.items.insert(c.items.begin() + at, {text, (item->mask & LVIF_PARAM) ? item->lParam : 0});
      }
      const std::string shown = Shown(text);
      // A state bit counts when the mask names it as well.
      const bool select = (item->mask & LVIF_STATE) && (item->stateMask & item->state & LVIS_SELECTED);
      gtk::Run([&] {
        Quietly(c, [&] {
          GtkTreeIter it;
          // Inserts the row with its text in one step; 0 is the store's column and -1 ends the
          // list of values.
          gtk_list_store_insert_with_values(c.store, &it, at, 0, shown.c_str(), -1);
          if (select) gtk_tree_selection_select_iter(gtk_tree_view_get_selection(view), &it);
        });
      });
      return at;
    }
    case LVM_GETITEMCOUNT: return Count(c);
    case LVM_GETSELECTEDCOUNT: {
      int n = 0;
      gtk::Run([&] { n = gtk_tree_selection_count_selected_rows(gtk_tree_view_get_selection(view)); });
      return n;
    }
    case LVM_GETITEMSTATE: return inside(i) ? selectedState(i, static_cast<UINT>(lParam)) : 0;
    case LVM_GETITEMA: {
      auto* item = reinterpret_cast<LVITEMA*>(lParam);
      if (!item || !inside(item->iItem) || item->iSubItem != 0) return FALSE;
      // Asked before the lock is taken, because selectedState enters gtk::Run.
      if (item->mask & LVIF_STATE) item->state = selectedState(item->iItem, item->stateMask);
      std::lock_guard g(c.lock);
      // A reference into the list, good while the lock is held.
      const auto& entry = c.items[static_cast<size_t>(item->iItem)];
      if (item->mask & LVIF_TEXT) CopyText(entry.first, item->pszText, item->cchTextMax);
      if (item->mask & LVIF_PARAM) item->lParam = entry.second;
      return TRUE;
    }
    case LVM_GETITEMTEXTA: {
      auto* item = reinterpret_cast<LVITEMA*>(lParam);
      // The row comes from wParam here, and the structure supplies just the buffer and its size.
      if (!item || !inside(i)) return 0;
      std::lock_guard g(c.lock);
      return CopyText(c.items[static_cast<size_t>(i)].first, item->pszText, item->cchTextMax);
    }
    case LVM_SETITEMSTATE: {
      const auto* item = reinterpret_cast<const LVITEMA*>(lParam);
      // Row -1 stands for all rows when the selection is set; focus needs a single row and ignores
      // it.
      if (!item || (i != -1 && !inside(i))) return FALSE;
      gtk::Run([&] {
        Quietly(c, [&] {
          GtkTreeSelection* sel = gtk_tree_view_get_selection(view);
          if (item->stateMask & LVIS_SELECTED) {
            const bool on = item->state & LVIS_SELECTED;
            if (i == -1) on ? gtk_tree_selection_select_all(sel) : gtk_tree_selection_unselect_all(sel);
            else {
              GtkTreePath* path = gtk_tree_path_new_from_indices(i, -1);
              on ? gtk_tree_selection_select_path(sel, path) : gtk_tree_selection_unselect_path(sel, path);
              gtk_tree_path_free(path);
            }
          }
          // Giving the focus moves the cursor. A request to take it away has the state bit clear
          // and changes nothing.
          if ((item->stateMask & item->state & LVIS_FOCUSED) && i >= 0) {
            GtkTreePath* path = gtk_tree_path_new_from_indices(i, -1);
            // Taken after the selection step above, so the rows put back include what this message
            // has just selected. The list owns its paths, and both are freed below.
            GList* keep = gtk_tree_selection_get_selected_rows(sel, nullptr);
            gtk_tree_view_set_cursor(view, path, nullptr, FALSE);  // moves the selection too: put it back
            gtk_tree_selection_unselect_all(sel);
            for (GList* k = keep; k; k = k->next) gtk_tree_selection_select_path(sel, static_cast<GtkTreePath*>(k->data));
            g_list_free_full(keep, reinterpret_cast<GDestroyNotify>(gtk_tree_path_free));
            gtk_tree_path_free(path);
          }
        });
      });
      return TRUE;
    }
    case LVM_DELETEITEM: {
      if (!inside(i)) return FALSE;
      {
        std::lock_guard g(c.lock);
        c.items.erase(c.items.begin() + i);
      }
      gtk::Run([&] {
        Quietly(c, [&] {
          GtkTreeIter it;
          // A null parent means the top level. The call is false when the store has no such row,
          // and then nothing is removed.
          if (gtk_tree_model_iter_nth_child(GTK_TREE_MODEL(c.store), &it, nullptr, i)) gtk_list_store_remove(c.store, &it);
        });
      });
      return TRUE;
    }
    case LVM_DELETEALLITEMS:
      {
        std::lock_guard g(c.lock);
        c.items.clear();
      }
      gtk::Run([&] { Quietly(c, [&] { gtk_list_store_clear(c.store); }); });
      return TRUE;
    case LVM_GETSTRINGWIDTHA: {
      if (!lParam) return 0;
      const std::string shown = Shown(reinterpret_cast<const char*>(lParam));
      int w = 0;
      gtk::Run([&] {
        // Made from the list widget so that the text is measured in the list's own font; the width
        // comes back in pixels without any cell padding.
        PangoLayout* layout = gtk_widget_create_pango_layout(c.inner, shown.c_str());
        pango_layout_get_pixel_size(layout, &w, nullptr);
        g_object_unref(layout);
      });
      return w;
    }
  }
  return std::nullopt;
}

}  // namespace

// Turns ampersand shortcuts into GTK's underscores. A doubled ampersand becomes a plain one and
// real underscores are doubled so that GTK shows them: "&Save_as && go" gives "_Save__as & go".
std::string Mnemonic(const std::string& shown) {
  std::string out;
  for (size_t i = 0; i < shown.size(); ++i) {
    if (shown[i] == '_') out += "__";
    else if (shown[i] == '&' && i + 1 < shown.size() && shown[i + 1] == '&') out += '&', ++i;
    else if (shown[i] == '&') out += '_';
    else out += shown[i];
  }
  return out;
}

void Place(Dialog& d, Control& c) {
  // Hands over the address of the rectangle, not a copy. Later changes to c.rect are seen through
  // it, so the Control must stay where it is as long as the widget may be laid out.
  g_object_set_data(G_OBJECT(c.widget), "fb-rect", &c.rect);
  gtk_widget_queue_resize(d.layout);
}

// Calls GTK directly, without gtk::Run, so it has to run where GTK calls are allowed. The signal
// handlers receive the address of c, which must stay valid while the widget can emit. The caption
// is fetched from the window because ControlProc does not show text set before the widget exists.
void BuildWidget(Dialog& d, Control& c) {
  const std::string shown = Shown(TextOf(c.hwnd));
  switch (c.kind) {
    case Kind::PushButton:
      c.widget = gtk_button_new();
      if ((c.style & BS_TYPEMASK) == BS_DEFPUSHBUTTON) {
        // Lets the button become the window's default; the style class gives it the look of one.
        gtk_widget_set_can_default(c.widget, TRUE);
        gtk_style_context_add_class(gtk_widget_get_style_context(c.widget), "default");
      }
      g_signal_connect(c.widget, "clicked", G_CALLBACK(OnClicked), &c);
      break;
    case Kind::CheckBox:
      c.widget = gtk_check_button_new();
      g_signal_connect(c.widget, "toggled", G_CALLBACK(OnToggled), &c);
      break;
    case Kind::GroupBox:
      c.widget = gtk_frame_new(nullptr);
      gtk_frame_set_label_align(GTK_FRAME(c.widget), 0.02f, 0.5f);
      break;
    case Kind::Static: {
      c.widget = gtk_label_new(nullptr);
      GtkLabel* label = GTK_LABEL(c.widget);
      const DWORD type = c.style & SS_TYPEMASK;
      gtk_label_set_xalign(label, type == SS_CENTER ? 0.5f : type == SS_RIGHT ? 1.0f : 0.0f);
      gtk_label_set_yalign(label, (c.style & SS_CENTERIMAGE) ? 0.5f : 0.0f);
      // The other types wrap at words, or inside a word that is too long. The alignment above
      // places the text as a block, while justify arranges its lines within it.
      if (type != SS_SIMPLE && type != SS_LEFTNOWORDWRAP) {
        gtk_label_set_line_wrap(label, TRUE);
        gtk_label_set_line_wrap_mode(label, PANGO_WRAP_WORD_CHAR);
        gtk_label_set_justify(label, type == SS_CENTER ? GTK_JUSTIFY_CENTER : type == SS_RIGHT ? GTK_JUSTIFY_RIGHT
                                                                                           : GTK_JUSTIFY_LEFT);
      }
      break;
    }
    case Kind::Combo:
      c.widget = gtk_combo_box_text_new();
      // An empty list is still a tab stop, as on the platform.
      gtk_combo_box_set_button_sensitivity(GTK_COMBO_BOX(c.widget), GTK_SENSITIVITY_ON);
      g_signal_connect(c.widget, "changed", G_CALLBACK(OnChanged), &c);
      break;
    case Kind::Trackbar:
      // Starts at 0 to 100 with a page of 20, the same fifth that Trackbar works out when the
      // range is set.
      c.widget = gtk_scale_new_with_range(GTK_ORIENTATION_HORIZONTAL, 0, 100, 1);
      gtk_scale_set_draw_value(GTK_SCALE(c.widget), FALSE);
      // Dragging then yields whole numbers, matching the integer positions the dialog receives.
      gtk_range_set_round_digits(GTK_RANGE(c.widget), 0);
      gtk_range_set_increments(GTK_RANGE(c.widget), 1, 20);
      g_signal_connect(c.widget, "change-value", G_CALLBACK(OnChangeValue), &c);
      g_signal_connect(c.widget, "value-changed", G_CALLBACK(OnValue), &c);
      break;
    case Kind::ListView: {
      // The store holds the shown text alone; item data stays in c.items.
      c.store = gtk_list_store_new(1, G_TYPE_STRING);
      c.inner = gtk_tree_view_new_with_model(GTK_TREE_MODEL(c.store));
      // The tree view holds its own reference, so the one from creation is given up and c.store
      // stays valid as long as the view does.
      g_object_unref(c.store);
      GtkTreeView* view = GTK_TREE_VIEW(c.inner);
      gtk_tree_view_append_column(view, gtk_tree_view_column_new_with_attributes(
                                            "", gtk_cell_renderer_text_new(), "text", 0, nullptr));
      gtk_tree_view_set_headers_visible(view, !(c.style & LVS_NOCOLUMNHEADER));
      gtk_tree_view_set_enable_search(view, FALSE);
      gtk_tree_selection_set_mode(gtk_tree_view_get_selection(view),
                                  (c.style & LVS_SINGLESEL) ? GTK_SELECTION_SINGLE : GTK_SELECTION_MULTIPLE);
      // The scrolled window is what gets placed, shown and enabled; the tree inside it takes the
      // focus and the list messages.
      c.widget = gtk_scrolled_window_new(nullptr, nullptr);
      gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(c.widget), GTK_SHADOW_IN);
      gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(c.widget), GTK_POLICY_AUTOMATIC, GTK_POLICY_AUTOMATIC);
      gtk_container_add(GTK_CONTAINER(c.widget), c.inner);
      break;
    }
  }
  // Needs the widget made above, and comes before it joins the layout.
  SetShownText(c, shown);
  gtk_container_add(GTK_CONTAINER(d.layout), c.widget);
  Place(d, c);
}

LRESULT CALLBACK ControlProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto c = FindControl(hwnd);
  auto d = c ? FindDialog(c->dialog) : nullptr;
  // A window without a control or dialog on record, for instance while either is being set up or
  // taken down, gets the default treatment.
  if (!c || !d) return DefWindowProcA(hwnd, msg, wParam, lParam);
  switch (msg) {
    case WM_SETTEXT: {
      // The default procedure stores the text first, so that GetWindowTextA and TextOf give it
      // back unchanged; the widget gets the shown form.
      const LRESULT r = DefWindowProcA(hwnd, msg, wParam, lParam);
      const std::string shown = Shown(lParam ? reinterpret_cast<const char*>(lParam) : "");
      gtk::Run([&] {
        if (c->widget) SetShownText(*c, shown);
      });
      return r;
    }
    case WM_ENABLE:
      gtk::Run([&] {
        if (c->widget) gtk_widget_set_sensitive(c->widget, wParam != 0);
      });
      return 0;
    case WM_SHOWWINDOW:
      gtk::Run([&] {
        if (c->widget) gtk_widget_set_visible(c->widget, wParam != 0);
      });
      break;
    case WM_WINDOWPOSCHANGED: {
      const auto* pos = reinterpret_cast<const WINDOWPOS*>(lParam);
      gtk::Run([&] {
        if (!c->widget) return;
        if (!(pos->flags & SWP_NOMOVE)) {
          // Size is taken from the old rectangle before it is overwritten: 10,10,60,30 moved to
          // 20,40 becomes 20,40,70,60.
          const int w = c->rect.right - c->rect.left, h = c->rect.bottom - c->rect.top;
          c->rect = {pos->x, pos->y, pos->x + w, pos->y + h};
        }
        // Comes after the move, since right and bottom are worked out from the new left and top.
        if (!(pos->flags & SWP_NOSIZE)) c->rect.right = c->rect.left + pos->cx, c->rect.bottom = c->rect.top + pos->cy;
        Place(*d, *c);
      });
      break;
    }
    case WM_SETFOCUS:
      gtk::Run([&] {
        // In a list view the tree has to take the focus, not the scrolled window around it.
        if (c->widget) gtk_widget_grab_focus(c->inner ? c->inner : c->widget);
      });
      return 0;
    default: {
      std::optional<LRESULT> r;
      // Until BuildWidget has run there is nothing for the handlers to act on, so the message goes
      // to the default procedure.
      if (!c->widget) break;
      switch (c->kind) {
        case Kind::PushButton:
        case Kind::CheckBox: r = Button(*c, msg, wParam); break;
        case Kind::Combo: r = Combo(*c, msg, wParam, lParam); break;
        case Kind::Trackbar: r = Trackbar(*c, msg, wParam, lParam); break;
        case Kind::ListView: r = ListView(*c, msg, wParam, lParam); break;
        default: break;
      }
      // An answer of 0 is still an answer; the default procedure gets the message only when the
      // handler returned nothing.
      if (r) return *r;
    }
  }
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

}  // namespace platform::dlg
