#pragma once
// The playlist dialog (template 162), opened by the settings dialog's "Edit Playlist...": the
// stored playlist, files added from the open-file dialog (a ".m3u" list adds its entries),
// selected entries removed; OK stores the list at once as the settings key's "PlayList".

#include <string>

#include "Platform/Atl.h"
#include "Platform/CommonControls.h"
#include "Utils/Playlist.h"

class CPlaylistDlg : public ATL::CDialogImpl<CPlaylistDlg> {
 public:
  enum { IDD = 162 };

  // The product's display name names the settings key.
  explicit CPlaylistDlg(const std::string& displayName);
  ~CPlaylistDlg() override = default;
  CPlaylistDlg(const CPlaylistDlg&) = delete;
  CPlaylistDlg& operator=(const CPlaylistDlg&) = delete;

  BEGIN_MSG_MAP(CPlaylistDlg)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    MESSAGE_HANDLER(WM_CLOSE, OnClose)
    COMMAND_HANDLER(1054, BN_CLICKED, OnAdd)
    COMMAND_HANDLER(1055, BN_CLICKED, OnRemove)
    COMMAND_HANDLER(IDOK, BN_CLICKED, OnOK)
    COMMAND_HANDLER(IDCANCEL, BN_CLICKED, OnCancel)
  END_MSG_MAP()

  // Adds a file at the end: a ".m3u" list (any letter case) adds its usable entries, any other
  // name itself. True.
  bool AddFileItem(const std::string& name);

  // The entries, in the list's order.
  const PlaylistEntries& Entries() const { return m_entries; }

 private:
  LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnClose(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnAdd(WORD, WORD, HWND, BOOL&);
  LRESULT OnRemove(WORD, WORD, HWND, BOOL&);
  LRESULT OnOK(WORD, WORD, HWND, BOOL&);
  LRESULT OnCancel(WORD, WORD, HWND, BOOL&);

  // Appends one row with the text to the list view.
  void InsertRow(const std::string& text);

  std::string m_strDisplayName;
  HWND m_hList = nullptr;  // the list view, 1053
  PlaylistEntries m_entries;
};
