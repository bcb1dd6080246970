/*
 * Builds a list of existing paths from text and turns it back into text or a file.
 * ReadPlaylistFile only gathers lines of acceptable length; ParsePlaylistText does the filtering
 * and path lookup for both sources. Reading appends to the entries already held.
 */
#include "Utils/Playlist.h"

#include <cctype>

#include "Platform/Files.h"
#include "Platform/Stdio.h"

namespace {

bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

}  // namespace

bool PlaylistEntries::ParsePlaylistText(const std::string& text, const std::string& baseFolder) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // A last line without a line feed runs to the end of the text, and start then passes the size
    // and ends the loop.
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    if (line.empty() || line[0] == '#') continue;
    if (Exists(baseFolder + line))
      m_entries.push_back(baseFolder + line);
    else if (Exists(line))
      m_entries.push_back(line);
  }
  return !m_entries.empty();
}

bool PlaylistEntries::ReadPlaylistFile(const std::string& path) {
  const size_t slash = path.find_last_of('\\');
  // "C:\Music\list.m3u" gives "C:\Music\"; a bare file name gives an empty folder.
  const std::string baseFolder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  std::string text;
  if (FILE* file = std::fopen(path.c_str(), "r")) {
    // A line too long for the reader is skipped whole; stopping there would silently lose every
    // entry after it from the user's playlist.
    std::string line;
    bool bTooLong = false;
    // c is an int so that EOF stays distinct from the byte 0xFF.
    for (int c; (c = std::fgetc(file)) != EOF;) {
      if (c != '\n') {
        // The rest of an overlong line is read but not stored, which bounds the memory used.
        if (line.size() < kMaxLineLength)
          line.push_back(static_cast<char>(c));
        else
          bTooLong = true;
        continue;
      }
      if (!bTooLong) text += line + '\n';
      line.clear();
      bTooLong = false;
    }
    if (!line.empty() && !bTooLong) text += line + '\n';
    std::fclose(file);
  }
  return ParsePlaylistText(text, baseFolder);
}

void PlaylistEntries::WritePlaylistFile(const std::string& path) const {
  FILE* file = std::fopen(path.c_str(), "w");
  if (!file) return;
  for (const std::string& entry : m_entries) {
    std::fprintf(file, "%s\n", entry.c_str());
    std::fflush(file);
  }
  std::fclose(file);
}

std::string PlaylistEntries::JoinPlaylistEntries() const {
  std::string text;
  for (const std::string& entry : m_entries) text += entry + '\n';
  return text;
}

bool IsPlaylistFileName(const std::string& name) {
  // Any case: a list named .M3U taken as one track would be a track nothing can play.
  if (name.size() < 4) return false;
  std::string ending = name.substr(name.size() - 4);
  // tolower is undefined for negative values, which a plain char can hold.
  for (char& c : ending) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ending == ".m3u";
}
