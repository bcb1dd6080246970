/*
 * Edits the stored playlist in two parallel copies: the rows of the list view and m_entries, where
 * row i stands for entry i. OnInitDialog fills both from the registry, OnAdd appends to both
 * through AddFileItem, and OnRemove deletes from both at the same index. Only OnOK writes
 * m_entries back; closing or cancelling leaves the stored value as it was. Code that changes one
 * copy must change the other in the same step, or a later removal hits the wrong entry.
 */
#include "PlaylistDlg.h"

#include <cstring>
#include <vector>

#include "FrontendLanguages.h"
#include "ProductNames.h"
#include "Platform/FileDialog.h"
#include "Platform/Registry.h"
#include "Utils/Helpers.h"

namespace {

// The folder and all names of a multiple selection share this one buffer.
constexpr DWORD kFileBufferSize = 0xFFFF;

// For "Fellbrook 3D Screensaver" this gives the same key as kSettingsKey.
std::string SettingsKey(const std::string& displayName) { return "Software\\Quillmere\\" + displayName; }

// The open-file dialog's filter: pairs of display text and patterns, each ending in a zero, the
// whole in two.
std::string PlaylistFilter() {
  const CLanguages& languages = GetFrontendLanguages();
  const std::pair<std::string, std::string> pairs[] = {
      {languages.TranslateText("All supported files") +
           " (*.m3u,*.pls;*.mp3;*.wma;*.aac;*.ogg;*.m4a;*.flac;*.wav;*.mid)",
       "*.m3u;*.pls;*.mp3;*.wma;*.aac;*.ogg;*.m4a;*.flac;*.wav;*.mid"},
      {languages.TranslateText("Playlist Files") + " (*.m3u,*.pls)", "*.m3u;*.pls"},
      {"MP3 (*.mp3)", "*.mp3"},
      {"Windows Media Audio (*.wma)", "*.wma"},
      {"Advanced Audio Coding (*.aac)", "*.aac"},
      {"Ogg Vorbis (*.ogg)", "*.ogg"},
      {"Advanced Audio Coding (*.m4a)", "*.m4a"},
      {"FLAC (*.flac)", "*.flac"},
      {"Windows Audio File (*.wav)", "*.wav"},
      {"MIDI File (*.mid)", "*.mid"},
  };
  std::string filter;
  for (const auto& [text, pattern] : pairs) {
    // The zeros are added as single characters: appending the literal "\0" would add nothing,
    // since a C string ends at its first zero.
    filter += text;
    filter += '\0';
    filter += pattern;
    filter += '\0';
  }
  filter += '\0';
  return filter;
}

}  // namespace

CPlaylistDlg::CPlaylistDlg(const std::string& displayName) : m_strDisplayName(displayName) {}

void CPlaylistDlg::InsertRow(const std::string& text) {
  LVITEMA item{};
  item.mask = LVIF_TEXT;
  // The current row count is the index just past the last row, so the text goes to the end, as Add
  // does in m_entries.
  item.iItem = static_cast<int>(SendMessageA(m_hList, LVM_GETITEMCOUNT, 0, 0));
  item.pszText = const_cast<LPSTR>(text.c_str());
  SendMessageA(m_hList, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&item));
}

LRESULT CPlaylistDlg::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&) {
  m_hList = GetDlgItem(1053);
  // The 98 spaces only widen the column: its width is that of the padded title plus 15 pixels.
  std::string title = "FileName" + std::string(98, ' ');
  LVCOLUMNA column{};
  column.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT;
  column.fmt = LVCFMT_LEFT;
  column.cx = static_cast<int>(SendMessageA(m_hList, LVM_GETSTRINGWIDTHA, 0, reinterpret_cast<LPARAM>(title.c_str()))) + 15;
  column.pszText = title.data();
  SendMessageA(m_hList, LVM_INSERTCOLUMNA, 0, reinterpret_cast<LPARAM>(&column));

  std::string text;
  ReadRegistryString(HKEY_LOCAL_MACHINE, SettingsKey(m_strDisplayName).c_str(), "PlayList", text, true);
  // Entries whose files are gone are dropped here, and so from the value at the next OK.
  m_entries.ParsePlaylistText(text, "");
  // Rows are made from the parsed entries, not from the stored text, so a dropped entry leaves no
  // gap between row and entry numbers.
  for (size_t i = 0; i < m_entries.GetCount(); ++i) InsertRow(m_entries[i]);

  CLanguages& languages = GetFrontendLanguages();
  languages.SetTextBlock(kFrontendTextBlock);
  languages.TranslateWindow(m_hWnd);
  return 1;
}

LRESULT CPlaylistDlg::OnClose(UINT, WPARAM, LPARAM, BOOL&) {
  EndDialog(0);
  return 0;
}

// Each name goes to the list view and to m_entries in the same pass, which keeps their indexes
// equal for OnRemove. A playlist that yields no entries adds nothing.
bool CPlaylistDlg::AddFileItem(const std::string& name) {
  if (IsPlaylistFileName(name)) {
    PlaylistEntries list;
    list.ReadPlaylistFile(name);
    for (size_t i = 0; i < list.GetCount(); ++i) {
      InsertRow(list[i]);
      m_entries.Add(list[i]);
    }
  } else {
    InsertRow(name);
    m_entries.Add(name);
  }
  return true;
}

LRESULT CPlaylistDlg::OnAdd(WORD, WORD, HWND, BOOL&) {
  // The dialog structure keeps only a pointer to this text, so the string must live until the
  // dialog has returned.
  const std::string filter = PlaylistFilter();
  std::vector<char> files(kFileBufferSize, '\0');
  char title[261] = {};
  OPENFILENAMEA ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = m_hWnd;
  ofn.lpstrFilter = filter.c_str();
  ofn.nFilterIndex = 1;
  ofn.lpstrFile = files.data();
  ofn.nMaxFile = kFileBufferSize;
  ofn.lpstrFileTitle = title;
  ofn.nMaxFileTitle = sizeof title;
  ofn.lpstrDefExt = "*.*";
  ofn.Flags = OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_ALLOWMULTISELECT;
  // False stands for a cancelled dialog as well as for an error, such as a selection too long for
  // the buffer; the list stays as it was.
  if (!GetOpenFileNameA(&ofn)) {
    CommDlgExtendedError();
    return 0;
  }
  // Tells one file from several by the character before the first file name. One file gives a full
  // path: in "C:\Music\a.mp3" the name starts at 9 and character 8 is a backslash. Several give
  // the folder "C:\Music", a zero at 8, then the bare names.
  if (ofn.nFileOffset == 0 || files[ofn.nFileOffset - 1] != '\0') {
    AddFileItem(files.data());
    return 1;
  }
  std::string folder = files.data();
  // A drive's root such as "C:\" already ends in a backslash, other folders do not.
  if (folder.empty() || folder.back() != '\\') folder += '\\';
  // Starts behind the folder's zero and steps over each name and its zero; the empty name after
  // the last one ends the loop.
  for (const char* name = files.data() + std::string(files.data()).size() + 1; *name; name += std::strlen(name) + 1)
    AddFileItem(folder + name);
  return 1;
}

LRESULT CPlaylistDlg::OnRemove(WORD, WORD, HWND, BOOL&) {
  if (SendMessageA(m_hList, LVM_GETSELECTEDCOUNT, 0, 0) == 0) return 1;
  // The index moves on only when nothing was deleted, because a deletion shifts the next row into
  // place i. With rows 1 and 2 of four selected, both are deleted at i = 1, and the old row 3 is
  // then looked at there. The count is read again each time since it shrinks.
  for (int i = 0; i < static_cast<int>(SendMessageA(m_hList, LVM_GETITEMCOUNT, 0, 0));) {
    if (SendMessageA(m_hList, LVM_GETITEMSTATE, static_cast<WPARAM>(i), 0xFFFF) & LVIS_SELECTED) {
      SendMessageA(m_hList, LVM_DELETEITEM, static_cast<WPARAM>(i), 0);
      m_entries.Remove(static_cast<size_t>(i));
    } else {
      ++i;
    }
  }
  return 1;
}

LRESULT CPlaylistDlg::OnOK(WORD, WORD, HWND, BOOL&) {
  // The joined text is the form that OnInitDialog parses when the dialog is next opened.
  if (FAILED(WriteRegistryString(HKEY_LOCAL_MACHINE, SettingsKey(m_strDisplayName).c_str(), "PlayList",
                                 m_entries.JoinPlaylistEntries(), true))) {
    // The list stays in the dialog: the user may try again or cancel.
    const CLanguages& languages = GetFrontendLanguages();
    MessageBoxA(m_hWnd,
                languages.TranslateText("Error writing to the system registry. Please NOTE: You need to have sufficient "
                                        "administrative rights to run this program successfully.")
                    .c_str(),
                languages.TranslateText("Error!").c_str(), MB_ICONERROR);
    return 0;
  }
  EndDialog(0);
  return 0;
}

LRESULT CPlaylistDlg::OnCancel(WORD, WORD, HWND, BOOL&) {
  // The dialog result is 0 here as in OnOK, so a caller cannot tell the two apart by it.
  EndDialog(0);
  return 0;
}
