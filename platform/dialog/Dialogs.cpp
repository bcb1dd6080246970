/*
 * Runs modal dialogs from text templates. DialogBoxParamA reads the template, sizes it by the
 * font, creates a window for the dialog and each control, registers their records and has the GTK
 * thread build matching widgets; then it pumps messages until EndDialog marks the dialog as ended.
 * Messages pass through DialogProc to the caller's procedure and on to DefDlgProcA, while keys and
 * closing in GTK come back as posted messages, so the caller's code stays on the dialog's thread.
 * Widgets are touched only on the GTK thread, and the record maps are shared under g_lock.
 */
#include "DialogState.h"

#include "Platform/CodePages.h"
#include "Platform/CommonControls.h"
#include "Platform/Errors.h"
#include "Platform/GtkThread.h"
#include "Platform/Icons.h"
#include "Platform/Resources.h"
#include "Platform/SystemMetrics.h"
#include "Platform/Threads.h"
#include "Platform/Window.h"
#include "Platform/WindowSearch.h"
#include "Platform/X11Display.h"

#include <gdk/gdkkeysyms.h>

#include <cstdio>
#include <functional>
#include <map>

// A fixed layout that gives each child exactly its control's rectangle, whatever the theme
// thinks the child's minimum is: the template decides, as it does on the platform.
struct FbLayout {
  // Must stay the first member: GObject treats a pointer to the instance as a pointer to its
  // parent type.
  GtkFixed parent;
  int width, height;
};
struct FbLayoutClass {
  GtkFixedClass parent_class;
};
// Generates fb_layout_get_type and declares fb_layout_class_init and fb_layout_init at global
// scope, which is why those two stand outside any namespace below.
G_DEFINE_TYPE(FbLayout, fb_layout, GTK_TYPE_FIXED)

namespace {

// Minimum and natural size are the same, so a window that can not be resized takes exactly the
// client size stored by Build.
void LayoutWidth(GtkWidget* w, int* min, int* natural) { *min = *natural = reinterpret_cast<FbLayout*>(w)->width; }
void LayoutHeight(GtkWidget* w, int* min, int* natural) {
  *min = *natural = reinterpret_cast<FbLayout*>(w)->height;
}

void LayoutAllocate(GtkWidget* w, GtkAllocation* a) {
  gtk_widget_set_allocation(w, a);
  GList* kids = gtk_container_get_children(GTK_CONTAINER(w));
  for (GList* k = kids; k; k = k->next) {
    auto* child = GTK_WIDGET(k->data);
    // The rectangle hangs on the child as object data, in pixels from the layout's corner. A child
    // without one gets no space.
    const auto* r = static_cast<const RECT*>(g_object_get_data(G_OBJECT(child), "fb-rect"));
    if (!r || !gtk_widget_get_visible(child)) continue;
    GtkRequisition min;
    // The answer is not used, but GTK 3 warns when a widget is given a size without having been
    // asked for its own first.
    gtk_widget_get_preferred_size(child, &min, nullptr);
    // A layout at (0, 0) and a rectangle {10, 20, 90, 43} give a child at (10, 20), 80 wide and 23
    // high.
    GtkAllocation c{a->x + r->left, a->y + r->top, r->right - r->left, r->bottom - r->top};
    gtk_widget_size_allocate(child, &c);
  }
  // Frees the list alone; the children belong to the container.
  g_list_free(kids);
}

}  // namespace

static void fb_layout_class_init(FbLayoutClass* cls) {
  auto* widget = GTK_WIDGET_CLASS(cls);
  widget->get_preferred_width = LayoutWidth;
  widget->get_preferred_height = LayoutHeight;
  widget->size_allocate = LayoutAllocate;
}
// GObject hands out zeroed instances, and Build sets the size right after creating one.
static void fb_layout_init(FbLayout*) {}

namespace platform::dlg {

namespace {

// Guards both maps. It is held just for a lookup, insert or erase and not across gtk::Run, so the
// two threads can not block each other on it.
std::mutex g_lock;
std::map<HWND, std::shared_ptr<Dialog>> g_dialogs;
std::map<HWND, std::shared_ptr<Control>> g_controls;

// Takes away the theme's minimum sizes and wide paddings, which would not fit template rectangles.
// The slider's margins make its 14 pixels count as 14 - 6 - 6 = 2, less than the 4 of the trough,
// so the knob stands out without making the scale higher. The class prefix keeps other GTK windows
// as they are.
const char kStyleSheet[] = R"(
.fb-dialog button { min-height: 0; min-width: 0; padding: 0 4px; }
.fb-dialog combobox button { padding: 0 2px 0 4px; }
.fb-dialog checkbutton { min-height: 0; padding: 0; }
.fb-dialog check { min-width: 12px; min-height: 12px; margin: 0 4px 0 0; padding: 0; }
.fb-dialog scale { min-height: 0; min-width: 0; padding: 0 5px; margin: 0; }
.fb-dialog scale slider { min-width: 10px; min-height: 14px; margin: -6px 0; }
.fb-dialog scale trough { min-height: 4px; }
.fb-dialog frame > border { border-radius: 3px; }
.fb-dialog label { min-height: 0; min-width: 0; }
.fb-dialog treeview { padding: 0; }
)";

// The base units of a font: the average width of the 52 Latin letters (rounded as the platform
// rounds it) and the line height, in pixels of the screen.
void Measure(Dialog& d) {
  std::string family = d.tpl.face;
  // These two names are aliases, not real faces: the desktop font's family takes their place,
  // while the size stays the template's.
  if (family == "MS Shell Dlg" || family == "MS Shell Dlg 2") {
    gchar* desktop = nullptr;
    g_object_get(gtk_settings_get_default(), "gtk-font-name", &desktop, nullptr);
    PangoFontDescription* fd = pango_font_description_from_string(desktop ? desktop : "Sans 10");
    family = pango_font_description_get_family(fd) ? pango_font_description_get_family(fd) : "Sans";
    pango_font_description_free(fd);
    g_free(desktop);
  }
  PangoFontDescription* fd = pango_font_description_new();
  pango_font_description_set_family(fd, family.c_str());
  // Pango counts font sizes in points times PANGO_SCALE.
  pango_font_description_set_size(fd, d.tpl.pointSize * PANGO_SCALE);
  char* text = pango_font_description_to_string(fd);
  d.font = text;
  g_free(text);
  PangoContext* ctx = gdk_pango_context_get();
  PangoLayout* layout = pango_layout_new(ctx);
  pango_layout_set_font_description(layout, fd);
  pango_layout_set_text(layout, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", -1);
  int w = 0, h = 0;
  pango_layout_get_pixel_size(layout, &w, &h);
  // The width of 52 letters over 26 is twice the average; adding 1 before halving rounds to
  // nearest. 364 pixels give 14, then 15 / 2 = 7; 390 give 15, then 16 / 2 = 8.
  d.baseX = (w / 26 + 1) / 2;
  d.baseY = h;
  g_object_unref(layout);
  g_object_unref(ctx);
  pango_font_description_free(fd);
}

// Dialog units are a quarter of the base width and an eighth of the base height. The far edge is
// converted from the sum, so neighbours that touch in the template touch in pixels: with baseX 7,
// x 5 and cx 5 the edges are 8 and 17, 9 wide, where 5 units alone would give 8. The 64-bit
// product can not overflow.
RECT ToPixels(const Dialog& d, int x, int y, int cx, int cy) {
  auto px = [&](int v) { return static_cast<int>((static_cast<long long>(v) * d.baseX) / 4); };
  auto py = [&](int v) { return static_cast<int>((static_cast<long long>(v) * d.baseY) / 8); };
  return {px(x), py(y), px(x + cx), py(y + cy)};
}

Kind KindOf(const ControlTemplate& c) {
  if (c.className == "Button") {
    // The low bits of a button style are a number and not flags, so they are masked out and
    // compared as a whole.
    switch (c.style & BS_TYPEMASK) {
      case BS_CHECKBOX:
      case BS_AUTOCHECKBOX:
      case BS_3STATE:
      case BS_AUTO3STATE: return Kind::CheckBox;
      case BS_GROUPBOX: return Kind::GroupBox;
      default: return Kind::PushButton;
    }
  }
  if (c.className == "ComboBox") return Kind::Combo;
  if (c.className == "msctls_trackbar32") return Kind::Trackbar;
  if (c.className == "SysListView32") return Kind::ListView;
  return Kind::Static;
}

std::shared_ptr<Control> DefaultButton(Dialog& d) {
  // An id set by DM_SETDEFID wins over the BS_DEFPUSHBUTTON style; 0 means none was set. If the
  // set id belongs to no push button the answer is null. The lock is needed because Enter asks on
  // the GTK thread while the dialog's thread may be setting the id.
  std::lock_guard g(d.lock);
  for (auto& c : d.controls)
    if (c->kind == Kind::PushButton && (d.defId ? c->id == d.defId : (c->style & BS_TYPEMASK) == BS_DEFPUSHBUTTON))
      return c;
  return nullptr;
}

// Keys the dialog handles itself (GTK thread): Enter and Esc. Tab, Shift+Tab and Space are GTK's.
gboolean OnKey(GtkWidget* window, GdkEventKey* ev, gpointer data) {
  auto* d = static_cast<Dialog*>(data);
  if (ev->keyval == GDK_KEY_Escape) {
    HWND cancel = GetDlgItem(d->hwnd, IDCANCEL);
    // Posted even when the dialog has no Cancel control; lParam is then null. Posting also keeps
    // the caller's procedure off the GTK thread.
    PostMessageA(d->hwnd, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), reinterpret_cast<LPARAM>(cancel));
    return TRUE;
  }
  if (ev->keyval == GDK_KEY_Return || ev->keyval == GDK_KEY_KP_Enter || ev->keyval == GDK_KEY_ISO_Enter) {
    // A focused push button takes Enter before the default one does.
    GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(window));
    for (auto& c : d->controls)
      if (c->kind == Kind::PushButton && c->widget == focus && gtk_widget_is_sensitive(focus)) {
        gtk_button_clicked(GTK_BUTTON(focus));
        return TRUE;
      }
    auto def = DefaultButton(*d);
    // A disabled default button swallows Enter; the key is not passed on to anything else.
    if (def && !gtk_widget_is_sensitive(def->widget)) return TRUE;
    // Without a default button Enter means IDOK, with a null control handle.
    const int id = def ? def->id : IDOK;
    PostMessageA(d->hwnd, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(def ? def->hwnd : nullptr));
    return TRUE;
  }
  return FALSE;
}

gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer data) {
  PostMessageA(static_cast<Dialog*>(data)->hwnd, WM_CLOSE, 0, 0);
  // TRUE stops GTK from destroying the window itself. Whether the dialog closes is decided by its
  // procedure when WM_CLOSE arrives.
  return TRUE;
}

void Build(Dialog& d) {
  // A function static, so the sheet is added to the screen once and not again with each dialog.
  static bool styled = [] {
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, kStyleSheet, -1, nullptr);
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    return true;
  }();
  (void)styled;
  d.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* win = GTK_WINDOW(d.window);
  gtk_style_context_add_class(gtk_widget_get_style_context(d.window), "fb-dialog");
  char title[1024];
  GetWindowTextA(d.hwnd, title, sizeof title);
  gtk_window_set_title(win, Shown(title).c_str());
  gtk_window_set_resizable(win, FALSE);
  gtk_window_set_modal(win, TRUE);
  gtk_window_set_type_hint(win, GDK_WINDOW_TYPE_HINT_DIALOG);
  if (d.tpl.exStyle & WS_EX_TOOLWINDOW) gtk_window_set_skip_taskbar_hint(win, TRUE);
  if (d.tpl.exStyle & WS_EX_TOPMOST) gtk_window_set_keep_above(win, TRUE);
  gtk_window_set_decorated(win, (d.tpl.style & WS_CAPTION) != 0);
  gtk_window_set_deletable(win, (d.tpl.style & WS_SYSMENU) != 0);

  GtkCssProvider* font = gtk_css_provider_new();
  // The stored description is parsed back for its family, since Measure may have replaced the
  // template's face.
  PangoFontDescription* fd = pango_font_description_from_string(d.font.c_str());
  char css[256];
  std::snprintf(css, sizeof css, "* { font-family: \"%s\"; font-size: %dpt; }", pango_font_description_get_family(fd),
                d.tpl.pointSize);
  pango_font_description_free(fd);
  gtk_css_provider_load_from_data(font, css, -1, nullptr);
  d.layout = GTK_WIDGET(g_object_new(fb_layout_get_type(), nullptr));
  // The layout takes the client size of the layer's window, so both sides agree on where controls
  // lie.
  RECT client;
  GetClientRect(d.hwnd, &client);
  reinterpret_cast<FbLayout*>(d.layout)->width = client.right;
  reinterpret_cast<FbLayout*>(d.layout)->height = client.bottom;
  gtk_container_add(GTK_CONTAINER(d.window), d.layout);
  // Group boxes first: they lie behind their siblings.
  for (int pass = 0; pass < 2; ++pass)
    for (auto& c : d.controls)
      if ((c->kind == Kind::GroupBox) == (pass == 0)) {
        // Pass 0 takes the group boxes, pass 1 everything else.
        BuildWidget(d, *c);
        gtk_style_context_add_provider(gtk_widget_get_style_context(c->widget), GTK_STYLE_PROVIDER(font),
                                       GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
        if (c->inner)
          gtk_style_context_add_provider(gtk_widget_get_style_context(c->inner), GTK_STYLE_PROVIDER(font),
                                         GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
      }
  // Apply the font to every descendant too: the theme sets fonts on some inner nodes.
  std::function<void(GtkWidget*)> all = [&](GtkWidget* w) {
    // A provider added to one style context does not reach the children, so each widget gets it.
    // The priority is one above the shared sheet's.
    gtk_style_context_add_provider(gtk_widget_get_style_context(w), GTK_STYLE_PROVIDER(font),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
    // Unlike foreach, forall also visits the internal children of composite widgets. The callback
    // must be a plain function pointer, so the recursive function travels as its data.
    if (GTK_IS_CONTAINER(w)) gtk_container_forall(GTK_CONTAINER(w), [](GtkWidget* k, gpointer f) {
        (*static_cast<std::function<void(GtkWidget*)>*>(f))(k);
      }, &all);
  };
  all(d.window);
  // The style contexts hold their own references by now.
  g_object_unref(font);
  // Tab order: the tab stops in template order.
  GList* chain = nullptr;
  for (auto& c : d.controls)
    if ((c->style & WS_TABSTOP) && c->kind != Kind::Static && c->kind != Kind::GroupBox)
      chain = g_list_append(chain, c->widget);
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_container_set_focus_chain(GTK_CONTAINER(d.layout), chain);
  G_GNUC_END_IGNORE_DEPRECATIONS
  g_list_free(chain);
  // Without a tab stop a control must not take the focus by mouse either. In a list view the inner
  // tree view is the one that takes it.
  for (auto& c : d.controls)
    if (!(c->style & WS_TABSTOP) && c->widget) gtk_widget_set_can_focus(c->inner ? c->inner : c->widget, FALSE);

  // The handlers get a bare pointer. It stays valid because DialogBoxParamA holds the record until
  // Forget has destroyed the window.
  g_signal_connect(d.window, "key-press-event", G_CALLBACK(OnKey), &d);
  g_signal_connect(d.window, "delete-event", G_CALLBACK(OnDelete), &d);
  // Shows the contents only; the window itself waits for WM_SHOWWINDOW. Hiding by style has to
  // follow, as this call shows every child.
  gtk_widget_show_all(d.layout);
  for (auto& c : d.controls) {
    if (!(c->style & WS_VISIBLE)) gtk_widget_hide(c->widget);
    if (c->style & WS_DISABLED) gtk_widget_set_sensitive(c->widget, FALSE);
  }
  RECT r;
  GetWindowRect(d.hwnd, &r);
  const POINT origin = XScreenOrigin();
  gtk_window_move(win, r.left + origin.x, r.top + origin.y);
  // Creates the GDK window while nothing is on screen yet; taking the input focus later needs one.
  gtk_widget_realize(d.window);
  gtk::SetTransientFor(win, d.owner);
  gtk::SetWindowOf(d.hwnd, win);
}

void SetIcon(Dialog& d, HICON icon) {
  GdkPixbuf* pb = PixbufOf(icon);
  // The window takes its own reference, so ours is dropped below. Null removes the icon.
  gtk_window_set_icon(GTK_WINDOW(d.window), pb);
  if (pb) g_object_unref(pb);
}

// The active dialog's window takes the X input focus while it is shown: without a window manager
// nothing else gives it, and keys pressed right after the show would reach another window.
void TakeInputFocus(Dialog& d) {
  gtk::Run([&] {
    GdkWindow* window = d.window ? gtk_widget_get_window(d.window) : nullptr;
    // X refuses the focus to a window that is not on screen.
    if (!window || !gtk_widget_get_visible(d.window)) return;
    gdk_window_focus(window, GDK_CURRENT_TIME);
    gdk_display_sync(gdk_window_get_display(window));  // held once the show returns
  });
}

// Brings GTK in line first, then asks the caller's procedure, then the default one. With no
// record, as after Forget, the GTK part is skipped and the message goes straight on.
LRESULT CALLBACK DialogProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto d = FindDialog(hwnd);
  if (d) switch (msg) {
      case WM_SHOWWINDOW:
        gtk::Run([&] {
          if (wParam) gtk_window_present(GTK_WINDOW(d->window));
          else gtk_widget_hide(d->window);
        });
        if (wParam && GetActiveWindow() == hwnd) TakeInputFocus(*d);
        break;
      case WM_ACTIVATE:
        if (LOWORD(wParam) != WA_INACTIVE) TakeInputFocus(*d);
        break;
      case WM_ENABLE:
        // Only the contents go insensitive; the window itself stays as it is.
        gtk::Run([&] { gtk_widget_set_sensitive(d->layout, wParam != 0); });
        break;
      case WM_WINDOWPOSCHANGED: {
        const auto* pos = reinterpret_cast<const WINDOWPOS*>(lParam);
        gtk::Run([&] {
          // Only moves are followed here; SWP_NOMOVE means x and y carry no position.
          if (pos->flags & SWP_NOMOVE) return;
          const POINT origin = XScreenOrigin();
          gtk_window_move(GTK_WINDOW(d->window), pos->x + origin.x, pos->y + origin.y);
        });
        break;
      }
    }
  auto proc = reinterpret_cast<DLGPROC>(GetWindowLongPtrA(hwnd, DWLP_DLGPROC));
  // Cleared first, so a procedure that returns TRUE without setting a result answers 0 and not the
  // value of an earlier message.
  SetWindowLongPtrA(hwnd, DWLP_MSGRESULT, 0);
  const INT_PTR handled = proc ? proc(hwnd, msg, wParam, lParam) : FALSE;
  // Here the return value is itself the answer: whether the dialog should set the focus. For other
  // messages TRUE only means handled, and the result lies in DWLP_MSGRESULT.
  if (msg == WM_INITDIALOG) return handled;
  if (handled) return GetWindowLongPtrA(hwnd, DWLP_MSGRESULT);
  return DefDlgProcA(hwnd, msg, wParam, lParam);
}

// The dialog's place: centred on the screen with DS_CENTER or without an owner, else at the
// owner's client origin.
POINT PlaceOf(const Dialog& d, int width, int height) {
  if (!(d.tpl.style & DS_CENTER) && d.owner && IsWindow(d.owner)) {
    POINT p{0, 0};
    ClientToScreen(d.owner, &p);
    return p;
  }
  return {(GetSystemMetrics(SM_CXSCREEN) - width) / 2, (GetSystemMetrics(SM_CYSCREEN) - height) / 2};
}

// The widgets go first, on the GTK thread, and their pointers are cleared there, so anyone still
// holding a record sees null instead of a dead widget. Only then do the handles leave the maps;
// the records live on until the last holder lets go.
void Forget(const std::shared_ptr<Dialog>& d) {
  gtk::Run([&] {
    gtk::SetWindowOf(d->hwnd, nullptr);
    if (d->window) gtk_widget_destroy(d->window);
    d->window = d->layout = nullptr;
    for (auto& c : d->controls) c->widget = c->inner = nullptr;
  });
  std::lock_guard g(g_lock);
  for (auto& c : d->controls) g_controls.erase(c->hwnd);
  g_dialogs.erase(d->hwnd);
}

}  // namespace

std::shared_ptr<Dialog> FindDialog(HWND hwnd) {
  std::lock_guard g(g_lock);
  auto it = g_dialogs.find(hwnd);
  return it == g_dialogs.end() ? nullptr : it->second;
}

std::shared_ptr<Control> FindControl(HWND hwnd) {
  std::lock_guard g(g_lock);
  auto it = g_controls.find(hwnd);
  return it == g_controls.end() ? nullptr : it->second;
}

std::string Shown(std::string_view ansi) {
  bool high = false;
  // Plain ASCII is the same in both encodings and needs no conversion.
  for (unsigned char c : ansi) high = high || c > 0x7F;
  if (!high) return std::string(ansi);
  // An e acute stored as the bytes C3 A9 is valid UTF-8 and stays; as the single byte E9 it is
  // not, and is converted from the code page.
  if (g_utf8_validate(ansi.data(), static_cast<gssize>(ansi.size()), nullptr)) return std::string(ansi);
  return AnsiToUtf8(ansi);
}

std::string Kept(const std::string& utf8) {
  bool high = false;
  for (unsigned char c : utf8) high = high || c > 0x7F;
  if (!high) return utf8;
  std::string ansi = Utf8ToAnsi(utf8);
  // The round trip shows whether the conversion lost anything. Shown recognises a text kept as
  // UTF-8 by its valid byte sequences.
  return AnsiToUtf8(ansi) == utf8 ? ansi : utf8;  // not in the code page: kept as UTF-8, shown as it is
}

GdkPixbuf* PixbufOf(HICON icon) {
  IconPixels px;
  if (!icon || !GetIconPixels(icon, &px)) return nullptr;
  GdkPixbuf* pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, px.width, px.height);
  guchar* p = gdk_pixbuf_get_pixels(pb);
  // Rows may be padded, so a row starts at y * stride and not at y * width * 4.
  const int stride = gdk_pixbuf_get_rowstride(pb);
  for (int y = 0; y < px.height; ++y)
    for (int x = 0; x < px.width; ++x) {
      const DWORD argb = px.argb[static_cast<size_t>(y * px.width + x)];
      guchar* q = p + y * stride + x * 4;
      // From one 32-bit ARGB value to the bytes R, G, B, A: 0x80FF2010 becomes FF, 20, 10, 80.
      q[0] = (argb >> 16) & 0xFF, q[1] = (argb >> 8) & 0xFF, q[2] = argb & 0xFF, q[3] = argb >> 24;
    }
  return pb;
}

void Notify(const Control& c, int code) {
  // Posted, so the GTK thread does not wait for the dialog's procedure. The id takes the low 16
  // bits, so -1 arrives as 0xFFFF.
  PostMessageA(c.dialog, WM_COMMAND, MAKEWPARAM(c.id, code), reinterpret_cast<LPARAM>(c.hwnd));
}

}  // namespace platform::dlg

using namespace platform;
using namespace platform::dlg;

// Returns what EndDialog was given, or -1 when the dialog could not be made. A dialog that goes
// away without EndDialog gives 0.
INT_PTR DialogBoxParamA(HINSTANCE instance, LPCSTR name, HWND owner, DLGPROC proc, LPARAM param) {
  HRSRC res = FindResourceA(instance, name, RT_DIALOG);
  if (!res) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return -1;
  }
  auto d = std::make_shared<Dialog>();
  std::string error;
  const auto* data = static_cast<const char*>(LockResource(LoadResource(instance, res)));
  // The length comes from the resource, so the text needs no terminating zero.
  if (!ReadDialogTemplate(std::string_view(data, SizeofResource(instance, res)), &d->tpl, &error)) {
    std::fprintf(stderr, "Dialog template %s: %s\n",
                 IS_INTRESOURCE(name) ? std::to_string(reinterpret_cast<ULONG_PTR>(name)).c_str() : name,
                 error.c_str());
    SetLastError(ERROR_INVALID_DATA);
    return -1;
  }
  if (!gtk::Available()) return -1;
  // Has to come before any ToPixels call, which depends on the base units it sets.
  gtk::Run([&] { Measure(*d); });
  d->owner = owner;

  const RECT size = ToPixels(*d, 0, 0, d->tpl.cx, d->tpl.cy);
  const POINT at = PlaceOf(*d, size.right, size.bottom);
  // WS_VISIBLE is held back so that nothing shows before WM_INITDIALOG has filled the controls.
  const DWORD style = (d->tpl.style & ~(WS_VISIBLE | WS_CHILD)) | WS_POPUP;
  HWND hwnd = CreateUndrawnWindow(d->tpl.exStyle, "#32770", Kept(d->tpl.caption).c_str(), style, at.x, at.y,
                                  size.right, size.bottom, owner, nullptr, instance, nullptr);
  if (!hwnd) return -1;
  d->hwnd = hwnd;
  // Stored now, but DialogProc is installed only after the build, so the caller's procedure sees
  // none of the messages sent while the windows are made.
  SetWindowLongPtrA(hwnd, DWLP_DLGPROC, reinterpret_cast<LONG_PTR>(proc));
  for (const ControlTemplate& t : d->tpl.controls) {
    auto c = std::make_shared<Control>();
    c->dialog = hwnd;
    c->id = t.id;
    c->kind = KindOf(t);
    c->style = t.style;
    c->exStyle = t.exStyle;
    c->rect = ToPixels(*d, t.x, t.y, t.cx, t.cy);
    // The closed height follows from the font and not from the template: a baseY of 16 gives 24
    // pixels.
    if (c->kind == Kind::Combo) c->rect.bottom = c->rect.top + d->baseY + 8;  // closed; the list drops below
    c->hwnd = CreateUndrawnWindow(t.exStyle, t.className.c_str(), Kept(t.caption).c_str(), t.style, c->rect.left,
                                  c->rect.top, c->rect.right - c->rect.left, c->rect.bottom - c->rect.top, hwnd,
                                  reinterpret_cast<HMENU>(static_cast<LONG_PTR>(static_cast<WORD>(t.id))), instance,
                                  nullptr);
    // A control whose window can not be made is left out and the dialog goes on without it.
    if (!c->hwnd) continue;
    // The WORD cast above turned -1 into 65535; this puts the real id back.
    if (t.id == -1) SetWindowLongPtrA(c->hwnd, GWLP_ID, -1);
    d->controls.push_back(c);
  }
  {
    // Before the window procedures are switched, so that they find their records from the first
    // message on. Filling both maps under one lock also keeps a dialog from being found without
    // its controls.
    std::lock_guard g(g_lock);
    g_dialogs[hwnd] = d;
    for (auto& c : d->controls) g_controls[c->hwnd] = c;
  }
  for (auto& c : d->controls) SetWindowLongPtrA(c->hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(ControlProc));
  gtk::Run([&] { Build(*d); });
  // After the build, because DialogProc uses the window and layout widgets without checking them.
  SetWindowLongPtrA(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(DialogProc));

  HWND first = nullptr;
  for (auto& c : d->controls)
    if (!first && (c->style & WS_TABSTOP) && !(c->style & WS_DISABLED)) first = c->hwnd;
  // TRUE asks for the focus on the first enabled tab stop; FALSE leaves it where the procedure put
  // it. The control is checked again since the procedure may have destroyed it.
  if (SendMessageA(hwnd, WM_INITDIALOG, reinterpret_cast<WPARAM>(first), param) && first && IsWindow(first))
    SetFocus(first);

  bool ownerDisabled = false;
  // Remembers only an owner that was enabled and is now disabled by this call, so one that another
  // dialog had disabled stays that way afterwards.
  if (owner && IsWindowEnabled(owner) && EnableWindow(owner, FALSE) == FALSE && !IsWindowEnabled(owner))
    ownerDisabled = true;
  bool quit = false;
  WPARAM quitCode = 0;
  auto ended = [&] {
    std::lock_guard g(d->lock);
    return d->ended;
  };
  // Skipped when the procedure called EndDialog during WM_INITDIALOG, so such a dialog never
  // flashes up, or when it has shown the window itself.
  if (!ended() && IsWindow(hwnd) && !IsWindowVisible(hwnd)) ShowWindow(hwnd, SW_SHOWNORMAL);
  while (!ended() && IsWindow(hwnd)) {
    MSG msg;
    const BOOL got = GetMessageA(&msg, nullptr, 0, 0);
    // WM_QUIT is meant for the whole thread. The loop stops, and the code is posted again after
    // the cleanup so that the outer message loop sees it too.
    if (got == 0) {
      quit = true;
      quitCode = msg.wParam;
      break;
    }
    if (got == -1) break;
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  // Before the dialog is destroyed, so that activation can go back to the owner; a disabled window
  // can not take it.
  if (ownerDisabled) EnableWindow(owner, TRUE);
  if (IsWindow(hwnd)) DestroyWindow(hwnd);
  Forget(d);
  if (quit) PostQuitMessage(static_cast<int>(quitCode));
  std::lock_guard g(d->lock);
  return d->ended ? d->result : 0;
}

BOOL EndDialog(HWND dialog, INT_PTR result) {
  auto d = FindDialog(dialog);
  if (!d) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  {
    std::lock_guard g(d->lock);
    // The first call decides; a later one succeeds without changing the result.
    if (d->ended) return TRUE;
    d->ended = true;
    d->result = result;
  }
  // Only hides the window. Destroying is left to DialogBoxParamA, because the caller's procedure
  // is often still running inside this dialog.
  gtk::Run([&] {
    if (d->window) gtk_widget_hide(d->window);
  });
  PostMessageA(dialog, WM_NULL, 0, 0);  // wakes the modal loop
  return TRUE;
}

HWND GetDlgItem(HWND dialog, int id) {
  // Looks at direct children only, in window order; among equal ids, such as several -1, the first
  // wins.
  for (HWND child = GetWindow(dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
    if (GetDlgCtrlID(child) == id) return child;
  SetLastError(ERROR_CONTROL_ID_NOT_FOUND);
  return nullptr;
}

int GetDlgCtrlID(HWND hwnd) {
  // A window that is not a child has no control id and gives 0.
  if (!(GetWindowLongPtrA(hwnd, GWL_STYLE) & WS_CHILD)) return 0;
  return static_cast<int>(GetWindowLongPtrA(hwnd, GWLP_ID));
}

LRESULT SendDlgItemMessageA(HWND dialog, int id, UINT msg, WPARAM wParam, LPARAM lParam) {
  HWND item = GetDlgItem(dialog, id);
  // A missing control gives 0, the same as a message whose result is 0.
  return item ? SendMessageA(item, msg, wParam, lParam) : 0;
}

BOOL CheckDlgButton(HWND dialog, int id, UINT check) {
  HWND item = GetDlgItem(dialog, id);
  if (!item) return FALSE;
  SendMessageA(item, BM_SETCHECK, check, 0);
  return TRUE;
}

UINT IsDlgButtonChecked(HWND dialog, int id) {
  // A missing control reads as 0, unchecked.
  return static_cast<UINT>(SendDlgItemMessageA(dialog, id, BM_GETCHECK, 0, 0));
}

BOOL SetDlgItemTextA(HWND dialog, int id, LPCSTR text) {
  HWND item = GetDlgItem(dialog, id);
  return item ? SetWindowTextA(item, text) : FALSE;
}

UINT GetDlgItemTextA(HWND dialog, int id, LPSTR text, int maxCount) {
  HWND item = GetDlgItem(dialog, id);
  if (!item) {
    // The buffer becomes an empty string, so a caller that ignores the count does not read old
    // bytes.
    if (text && maxCount > 0) text[0] = 0;
    return 0;
  }
  return static_cast<UINT>(GetWindowTextA(item, text, maxCount));
}

LRESULT DefDlgProcA(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto d = FindDialog(dialog);
  switch (msg) {
    case WM_INITDIALOG: return TRUE;
    case WM_CLOSE: {
      HWND cancel = GetDlgItem(dialog, IDCANCEL);
      // A disabled Cancel button blocks closing, while a dialog without one still gets the
      // command. The message ends here and does not reach DefWindowProcA, whose answer to WM_CLOSE
      // is to destroy the window.
      if (!cancel || IsWindowEnabled(cancel))
        SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), reinterpret_cast<LPARAM>(cancel));
      return 0;
    }
    case DM_GETDEFID: {
      if (!d) return 0;
      auto def = DefaultButton(*d);
      // The id is in the low word and DC_HASDEFID in the high one, so 0 can only mean that there
      // is no default button.
      return def ? MAKELONG(def->id, DC_HASDEFID) : 0;
    }
    case DM_SETDEFID:
      if (d) {
        std::lock_guard g(d->lock);
        // Setting 0 brings back the button with the BS_DEFPUSHBUTTON style.
        d->defId = static_cast<int>(wParam);
      }
      return TRUE;
    case WM_SETTEXT: {
      const LRESULT r = DefWindowProcA(dialog, msg, wParam, lParam);
      if (d) {
        // Made into a string of its own here, so the GTK thread does not read the sender's buffer.
        const std::string text = Shown(lParam ? reinterpret_cast<const char*>(lParam) : "");
        gtk::Run([&] {
          if (d->window) gtk_window_set_title(GTK_WINDOW(d->window), text.c_str());
        });
      }
      return r;
    }
    case WM_SETICON: {
      const LRESULT r = DefWindowProcA(dialog, msg, wParam, lParam);
      // The GTK window has one icon: a big one always replaces it, a small one only while no big
      // one is set.
      if (d && (wParam == ICON_BIG || !SendMessageA(dialog, WM_GETICON, ICON_BIG, 0)))
        gtk::Run([&] {
          if (d->window) SetIcon(*d, reinterpret_cast<HICON>(lParam));
        });
      return r;
    }
  }
  return DefWindowProcA(dialog, msg, wParam, lParam);
}

BOOL MapDialogRect(HWND dialog, LPRECT rect) {
  auto d = FindDialog(dialog);
  // A null rectangle is reported with the same error as an unknown dialog.
  if (!d || !rect) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  *rect = ToPixels(*d, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top);
  // The rectangle {0, 0, 4, 8} comes back as {0, 0, baseX, baseY}, the usual way to ask for the
  // base units.
  return TRUE;
}

BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* init) {
  // Only the structure's size is checked; the classes asked for are not looked at.
  return init && init->dwSize == sizeof(INITCOMMONCONTROLSEX) ? TRUE : FALSE;
}
