// The external audio library as a native library beside the program: a copy of a small player
// program runs beside a stand-in, beside an incomplete one, alone, and alone with a stand-in in
// its current directory.

#include "MediaFixtures.h"
#include "TestRoot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

std::string ReadAll(const fs::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

struct ChildRun {
  std::string output;                 // what the program printed: its findings, then its log
  std::vector<std::string> calls;     // the stand-in's record
  std::size_t Count(const std::string& line) const { return std::count(calls.begin(), calls.end(), line); }
};

class LibraryTest : public ::testing::Test {
 protected:
  // Copies the program into its own folder (with the library when given) and runs it from cwd
  // (its own folder when empty) on the tracks.
  ChildRun RunCopy(const std::string& name, const char* library, const std::vector<std::string>& tracks, fs::path cwd = {}) {
    const fs::path folder = fbtest::FreshDir(name);
    const fs::path program = folder / "player";
    fs::copy_file(LIBRARY_CHILD, program);
    if (library) fs::copy_file(library, folder / "libbass.so");
    if (cwd.empty()) cwd = folder;
    const fs::path calls = folder / "calls.txt", output = folder / "output.txt";
    std::string command = "cd '" + cwd.string() + "' && FELLBROOK_BASS_CALLS='" + calls.string() + "' '" +
                          program.string() + "'";
    for (const std::string& t : tracks) command += " '" + t + "'";
    command += " > '" + output.string() + "' 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return {ReadAll(output), Lines(ReadAll(calls))};
  }
  fs::path Wav() {
    const fs::path file = m_dir / "tone.wav";
    if (!fs::exists(file)) {
      EXPECT_TRUE(fbtest::MakeTone(file, 440, 0.3));
    }
    return file;
  }
  static bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

  fs::path m_dir = fbtest::FreshDir("library");
};

}  // namespace

TEST_F(LibraryTest, AStandInBesideTheProgramIsBoundAndCalledAsTheBackEnd) {
  const ChildRun run = RunCopy("bound", STANDIN_BASS, {"one.ogg", "two.mp3", "three.flac"});
  EXPECT_TRUE(Has(run.output, "added 3\n")) << run.output;
  EXPECT_TRUE(Has(run.output, "Using bass library 2041100\n")) << run.output;
  EXPECT_TRUE(Has(run.output, "position 0.50 duration 3.00\n")) << run.output;  // bytes to seconds
  EXPECT_FALSE(Has(run.output, "FAILED"));

  ASSERT_FALSE(run.calls.empty());
  EXPECT_EQ(run.calls[0], "BASS_Init -1 44100 0 0 0");
  const std::vector<std::string> start(run.calls.begin(), run.calls.begin() + std::min<std::size_t>(5, run.calls.size()));
  EXPECT_EQ(start, (std::vector<std::string>{"BASS_Init -1 44100 0 0 0", "BASS_PluginLoad basswma.dll 0",
                                             "BASS_PluginLoad bassmidi.dll 0", "BASS_PluginLoad bassflac.dll 0",
                                             "BASS_PluginLoad bass_aac.dll 0"}));
  for (const char* name : {"one.ogg", "two.mp3", "three.flac"})
    EXPECT_EQ(run.Count(std::string("BASS_StreamCreateFile 0 ") + name + " 0 0 0"), 1u) << name;
  EXPECT_EQ(run.Count("BASS_SetConfig 5 7000"), 2u);  // the volume × 100 at Play, and once more on unmuting
  EXPECT_EQ(run.Count("BASS_ChannelFlags 1 0 4"), 1u);
  EXPECT_EQ(run.Count("BASS_ChannelPlay 1 1"), 1u);
  // Three tracks muted and unmuted: the shared volume saved once and restored once.
  EXPECT_EQ(run.Count("BASS_GetConfig 5"), 1u);
  const auto mute = std::find(run.calls.begin(), run.calls.end(), "BASS_GetConfig 5");
  ASSERT_NE(mute, run.calls.end());
  EXPECT_EQ(std::vector<std::string>(mute, mute + 3),
            (std::vector<std::string>{"BASS_GetConfig 5", "BASS_SetConfig 5 0", "BASS_SetConfig 5 7000"}));
  EXPECT_EQ(run.Count("BASS_ChannelBytes2Seconds 1 88200"), 1u);
  EXPECT_EQ(run.Count("BASS_ChannelBytes2Seconds 1 529200"), 1u);
  for (const char* h : {"1", "2", "3"}) EXPECT_EQ(run.Count(std::string("BASS_StreamFree ") + h), 1u) << h;
  EXPECT_EQ(run.calls.back(), "BASS_Free");
}

TEST_F(LibraryTest, WithoutTheLibraryTheOtherBackEndsPlay) {
  const ChildRun run = RunCopy("absent", nullptr, {Wav().string() + ".missing", Wav().string()});
  EXPECT_TRUE(Has(run.output, "Loading bass library FAILED!\n")) << run.output;
  EXPECT_TRUE(Has(run.output, "added 1\n")) << run.output;  // the WAV through DirectShow
  EXPECT_TRUE(run.calls.empty());
}

TEST_F(LibraryTest, AMissingEntryPointLeavesTheLibraryUnused) {
  const ChildRun run = RunCopy("incomplete", STANDIN_BASS_INCOMPLETE, {Wav().string()});
  EXPECT_TRUE(Has(run.output, "Can't use bass library 2041100\n")) << run.output;
  EXPECT_FALSE(Has(run.output, "Using bass library"));
  EXPECT_TRUE(Has(run.output, "added 1\n")) << run.output;
  EXPECT_TRUE(run.calls.empty());  // never initialised, never called
}

TEST_F(LibraryTest, TheLibraryIsNeverTakenFromTheCurrentDirectory) {
  const fs::path cwd = fbtest::FreshDir("cwd");
  fs::copy_file(STANDIN_BASS, cwd / "libbass.so");
  fs::copy_file(STANDIN_BASS, cwd / "bass.dll");
  const ChildRun run = RunCopy("elsewhere", nullptr, {Wav().string()}, cwd);
  EXPECT_TRUE(Has(run.output, "Loading bass library FAILED!\n")) << run.output;
  EXPECT_TRUE(run.calls.empty());
}
