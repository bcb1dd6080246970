#pragma once
// The user's playlist as both programs read it: the settings key's "PlayList" text (every entry
// followed by one line feed) and ".m3u" list files (one entry a line; '#' lines and empty lines
// skipped; a line tried relative to the list's folder first, then as written). Only entries that
// name an existing file or folder at the time of reading are kept.

#include <string>
#include <vector>

class PlaylistEntries {
 public:
  // The longest list-file line read, in characters without its line end; longer ones are skipped.
  static constexpr size_t kMaxLineLength = 2022;

  // Appends the usable entries of a "PlayList" text: each line (split at line feeds only, a CR
  // staying part of its line) as baseFolder + line when that exists, else as the line itself
  // when that exists; baseFolder ends in a backslash or is empty. True when the list is not
  // empty afterwards.
  bool ParsePlaylistText(const std::string& text, const std::string& baseFolder);
  // Appends the usable entries of a list file (text mode, so CR LF reads as LF), relative lines
  // found from the file's folder first; an unreadable file adds nothing. True when the list is
  // not empty afterwards.
  bool ReadPlaylistFile(const std::string& path);
  // Writes the list as a list file, one entry a line; nothing is reported.
  void WritePlaylistFile(const std::string& path) const;
  // The "PlayList" text: every entry followed by "\n"; empty for an empty list.
  std::string JoinPlaylistEntries() const;

  void Add(const std::string& entry) { m_entries.push_back(entry); }
  // Removes entry i; nothing for an index outside the list.
  void Remove(size_t i) {
    if (i < m_entries.size()) m_entries.erase(m_entries.begin() + static_cast<std::ptrdiff_t>(i));
  }
  size_t GetCount() const { return m_entries.size(); }
  const std::string& operator[](size_t i) const { return m_entries[i]; }

 private:
  std::vector<std::string> m_entries;
};

// Whether a file name is a ".m3u" list by its ending, in any letter case.
bool IsPlaylistFileName(const std::string& name);
