/*
 * Shows the Win32 open-file dialog through a GTK chooser and hands the picks back in the caller's
 * OPENFILENAMEA. GetOpenFileNameA parses the filter text, takes paths either from the file
 * QUILLMERE_FILEDIALOG names or from Choose, run through gtk::Run, and drops what is no regular
 * file under the chosen filter. Both sources give host paths, so the checks and the packing into
 * Windows form are shared. A failed call leaves its reason in a per-thread code that
 * CommDlgExtendedError returns; 0 there means a cancel or a success.
 */
#include "Platform/FileDialog.h"

#include "DialogState.h"
#include "Platform/GtkThread.h"
#include "Platform/Paths.h"
#include "Platform/Window.h"

#include <fnmatch.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace platform::dlg {

namespace {

thread_local DWORD t_error = 0;

struct Filter {
  std::string name;  // as given (ANSI code page)
  std::vector<std::string> patterns;
};

// The text is pairs of NUL-terminated strings closed by an empty one: "Text\0*.txt; *.md\0\0"
// gives one filter with the patterns *.txt and *.md. Null or empty text gives no filters, which
// GetOpenFileNameA takes as no restriction by name.
std::vector<Filter> FiltersOf(LPCSTR text) {
  std::vector<Filter> out;
  while (text && *text) {
    Filter f;
    f.name = text;
    text += f.name.size() + 1;
    if (!*text) break;
    const std::string patterns = text;
    text += patterns.size() + 1;
    size_t start = 0;
    // The <= lets a pass run with start at the end, as after a closing ';'; its empty piece is
    // dropped and start then moves past the size.
    while (start <= patterns.size()) {
      size_t semi = patterns.find(';', start);
      if (semi == std::string::npos) semi = patterns.size();
      std::string p = patterns.substr(start, semi - start);
      p.erase(0, p.find_first_not_of(' '));
      p.erase(p.find_last_not_of(' ') + 1);
      if (!p.empty()) f.patterns.push_back(p);
      start = semi + 1;
    }
    out.push_back(std::move(f));
  }
  return out;
}

// *.* is taken as a match by itself, since fnmatch would want a dot and refuse a name like README.
// A filter without patterns matches nothing.
bool Matches(const Filter& f, const std::string& name) {
  for (const std::string& p : f.patterns)
    if (p == "*.*" || fnmatch(p.c_str(), name.c_str(), FNM_CASEFOLD) == 0) return true;
  return false;
}

gboolean ChooserFilter(const GtkFileFilterInfo* info, gpointer data) {
  return info->display_name && Matches(*static_cast<const Filter*>(data), info->display_name);
}

// The user's picks from the GTK chooser (GTK thread); the chosen filter into *index.
std::vector<std::filesystem::path> Choose(const OPENFILENAMEA& ofn, const std::vector<Filter>& filters, int* index) {
  std::vector<std::filesystem::path> picked;
  const std::string title = Shown(ofn.lpstrTitle ? ofn.lpstrTitle : "Open");
  GtkWidget* chooser = gtk_file_chooser_dialog_new(title.c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_OPEN, "_Cancel",
                                                   GTK_RESPONSE_CANCEL, "_Open", GTK_RESPONSE_ACCEPT, nullptr);
  GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
  gtk_file_chooser_set_select_multiple(fc, (ofn.Flags & OFN_ALLOWMULTISELECT) != 0);
  gtk_file_chooser_set_local_only(fc, TRUE);
  std::vector<GtkFileFilter*> made;
  for (const Filter& f : filters) {
    GtkFileFilter* ff = gtk_file_filter_new();
    gtk_file_filter_set_name(ff, Shown(f.name).c_str());
    // Each GTK filter gets a copy of its own, freed by the destroy callback when GTK drops the
    // filter.
    gtk_file_filter_add_custom(ff, GTK_FILE_FILTER_DISPLAY_NAME, ChooserFilter, new Filter(f),
                               [](gpointer p) { delete static_cast<Filter*>(p); });
    gtk_file_chooser_add_filter(fc, ff);
    made.push_back(ff);
  }
  if (!made.empty()) gtk_file_chooser_set_filter(fc, made[static_cast<size_t>(*index)]);
  if (ofn.lpstrInitialDir && *ofn.lpstrInitialDir) {
    const std::string dir = HostPath(ofn.lpstrInitialDir);
    if (!dir.empty()) gtk_file_chooser_set_current_folder(fc, dir.c_str());
  }
  gtk_widget_realize(chooser);
  gtk::SetTransientFor(GTK_WINDOW(chooser), ofn.hwndOwner);
  if (gtk_dialog_run(GTK_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
    GSList* names = gtk_file_chooser_get_filenames(fc);
    for (GSList* n = names; n; n = n->next) picked.emplace_back(static_cast<const char*>(n->data));
    g_slist_free_full(names, g_free);
    // Filters are told apart by pointer; made follows the order of filters, so i is an index into
    // both. A cancel leaves *index as it came.
    GtkFileFilter* chosen = gtk_file_chooser_get_filter(fc);
    for (size_t i = 0; i < made.size(); ++i)
      if (made[i] == chosen) *index = static_cast<int>(i);
  }
  gtk_widget_destroy(chooser);
  return picked;
}

// The paths a QUILLMERE_FILEDIALOG file names.
std::vector<std::filesystem::path> Answered(const char* file) {
  std::vector<std::filesystem::path> picked;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    picked.emplace_back(line[0] == '/' ? line : HostPath(line));
  }
  return picked;
}

// Needs at least one path. Folders are compared part by part, not as text, so /data/ab/x and
// /data/abc/y share /data.
std::filesystem::path CommonFolder(const std::vector<std::filesystem::path>& paths) {
  std::filesystem::path common = paths[0].parent_path();
  for (const auto& p : paths) {
    std::filesystem::path parent = p.parent_path(), shared;
    auto a = common.begin(), b = parent.begin();
    for (; a != common.end() && b != parent.end() && *a == *b; ++a, ++b) shared /= *a;
    common = shared;
  }
  return common;
}

BOOL Fail(DWORD error) {
  t_error = error;
  return FALSE;
}

}  // namespace

}  // namespace platform::dlg

using namespace platform;
using namespace platform::dlg;

BOOL GetOpenFileNameA(LPOPENFILENAMEA ofn) {
  if (!ofn || ofn->lStructSize < sizeof(OPENFILENAMEA) || !ofn->lpstrFile) return Fail(CDERR_STRUCTSIZE);
  const std::vector<Filter> filters = FiltersOf(ofn->lpstrFilter);
  // nFilterIndex counts from 1: with three filters, 2 becomes index 1, while 0 or 7 falls back to
  // index 0.
  int index = ofn->nFilterIndex >= 1 && ofn->nFilterIndex <= filters.size() ? static_cast<int>(ofn->nFilterIndex) - 1 : 0;
  std::vector<std::filesystem::path> picked;
  if (const char* answer = std::getenv("QUILLMERE_FILEDIALOG"); answer && *answer) {
    picked = Answered(answer);
  } else {
    // EnableWindow returns nonzero for a window that was already disabled, so the owner is enabled
    // again below just when this call disabled it.
    const bool ownerDisabled = ofn->hwndOwner && IsWindowEnabled(ofn->hwndOwner) && !EnableWindow(ofn->hwndOwner, FALSE);
    const bool shown = gtk::Run([&] { picked = Choose(*ofn, filters, &index); });
    if (ownerDisabled) EnableWindow(ofn->hwndOwner, TRUE);
    if (!shown) return Fail(CDERR_INITIALIZATION);
  }
  // Existing files only, under the chosen filter; one unless several are allowed.
  std::erase_if(picked, [&](const std::filesystem::path& p) {
    std::error_code ec;
    const bool ok = std::filesystem::is_regular_file(p, ec) &&
                    (filters.empty() || Matches(filters[static_cast<size_t>(index)], p.filename().string()));
    if (!ok) std::fprintf(stderr, "Open-file dialog: %s is no file under the chosen filter\n", p.c_str());
    return !ok;
  });
  if (!(ofn->Flags & OFN_ALLOWMULTISELECT) && picked.size() > 1) picked.resize(1);
  if (picked.empty()) return Fail(0);  // Cancel

  std::string packed;
  WORD offset = 0, extension = 0;
  std::string title;
  if (picked.size() == 1) {
    packed = WindowsPath(picked[0]);
    const size_t slash = packed.rfind('\\');
    offset = static_cast<WORD>(slash == std::string::npos ? 0 : slash + 1);
    const size_t dot = packed.rfind('.');
    // For C:\docs\a.txt the offset is 8 and the extension 10. With no dot after the name's first
    // character, as in .profile, it points at the closing NUL.
    extension = static_cast<WORD>(dot != std::string::npos && dot > offset ? dot + 1 : packed.size());
    title = packed.substr(offset);
    packed += '\0';
  } else {
    // Several picks are packed as folder, NUL, then each name with its NUL, and one more NUL to
    // end the list. A name may hold a subfolder when the picks come from different folders.
    const std::filesystem::path common = CommonFolder(picked);
    packed = WindowsPath(common);
    if (packed.size() > 3 && packed.back() == '\\') packed.pop_back();  // a drive's root keeps its '\'
    offset = static_cast<WORD>(packed.size() + 1);
    packed += '\0';
    for (const auto& p : picked) {
      std::string name = std::filesystem::relative(p, common).string();
      for (char& c : name)
        if (c == '/') c = '\\';
      if (title.empty()) title = name;
      packed += name;
      packed += '\0';
    }
    packed += '\0';
  }
  // The size counts the closing NULs. When it does not fit, the caller finds the needed size in
  // the buffer's first two bytes, held at 65535 at most, and the other fields stay as they were.
  if (packed.size() > ofn->nMaxFile) {
    if (ofn->nMaxFile >= 2) {
      const WORD need = static_cast<WORD>(std::min<size_t>(packed.size(), 0xFFFF));
      std::memcpy(ofn->lpstrFile, &need, 2);
    }
    return Fail(FNERR_BUFFERTOOSMALL);
  }
  std::memcpy(ofn->lpstrFile, packed.data(), packed.size());
  ofn->nFileOffset = offset;
  ofn->nFileExtension = extension;
  ofn->nFilterIndex = filters.empty() ? ofn->nFilterIndex : static_cast<DWORD>(index + 1);
  if (ofn->lpstrFileTitle && ofn->nMaxFileTitle > 0) {
    const size_t n = std::min<size_t>(title.size(), ofn->nMaxFileTitle - 1);
    std::memcpy(ofn->lpstrFileTitle, title.data(), n);
    ofn->lpstrFileTitle[n] = 0;
  }
  t_error = 0;
  return TRUE;
}

DWORD CommDlgExtendedError() { return t_error; }
