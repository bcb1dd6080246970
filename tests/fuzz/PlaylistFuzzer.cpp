// Playlists as the user writes them: the input as a ".m3u" list file and as the settings' "PlayList"
// text, beside a folder with a few tracks so that relative and absolute lines both find files.

#include "FuzzInput.h"

#include "Platform/Paths.h"
#include "Utils/Playlist.h"

#include <cstdio>
#include <cstdlib>

namespace {

struct Folder {
  std::filesystem::path host;
  std::string windows;  // ends in a backslash
};

const Folder& Tracks() {
  static const Folder folder = [] {
    const std::filesystem::path host = fuzz::Root() / "lists";
    std::filesystem::create_directories(host / "Sub Folder");
    for (const char* name : {"a.ogg", "B.mp3", "Sub Folder/c.wav", "#hash.ogg"}) fuzz::WriteFile(host / name, "x");
    return Folder{host, platform::WindowsPath(host) + "\\"};
  }();
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Folder& folder = Tracks();
  const std::string_view text = fuzz::AsText(data, size);
  fuzz::WriteFile(folder.host / "list.m3u", text);

  PlaylistEntries file;
  file.ReadPlaylistFile(folder.windows + "list.m3u");
  PlaylistEntries settings;
  settings.ParsePlaylistText(std::string(text), folder.windows);

  // What the dialog saves is read back as a list file and as the settings text.
  settings.WritePlaylistFile(folder.windows + "saved.m3u");
  PlaylistEntries saved;
  saved.ReadPlaylistFile(folder.windows + "saved.m3u");
  PlaylistEntries joined;
  joined.ParsePlaylistText(file.JoinPlaylistEntries(), "");
  // Every entry of a list names an existing file or folder, so reading the joined text keeps them all.
  if (joined.GetCount() != file.GetCount()) {
    std::fprintf(stderr, "fuzz: %zu of %zu list-file entries lost through the settings text\n",
                 file.GetCount() - joined.GetCount(), file.GetCount());
    std::abort();
  }
  for (std::size_t i = 0; i < file.GetCount(); ++i) IsPlaylistFileName(file[i]);
  return 0;
}
