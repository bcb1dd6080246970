// The install script: the launcher XScreenSaver starts, named in one line of ~/.xscreensaver's
// "programs" resource in place of any line of ours (a table of the files a user may have), the
// launcher carrying the install's root to the installed programs, the application entries, and
// the uninstall that takes all of it away again.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "Sandbox.h"
#include "TestRoot.h"
#include "Waiting.h"

namespace {

namespace fs = std::filesystem;
using fbtest::Child;
using fbtest::ReadText;
using fbtest::Sandbox;

// What one run of the script gave. The root is worked out from the arguments here, not read from
// the script's output, so a script that installs elsewhere fails the checks made under it.
struct Installed {
  bool ok;
  // Set even when ok is false; it is then just the path a successful run would have used.
  fs::path root;  // the root it installed under
  std::string output;
};

// The script run as the sandbox's user with the data home given, the root unset unless extra
// sets it.
Installed RunScript(const Sandbox& box, const fs::path& dataHome, const std::vector<std::string>& args,
              const std::vector<std::string>& extra = {}) {
  Child install;
  // An entry that begins with "-" unsets that variable for the child, so a QUILLMERE_ROOT in the
  // tests' own environment does not reach the script.
  std::vector<std::string> env = {"-QUILLMERE_ROOT", "XDG_DATA_HOME=" + dataHome.string(), "LANG=C"};
  // Appended last, because a QUILLMERE_ROOT= in extra has to take effect after the entry that
  // unsets it.
  env.insert(env.end(), extra.begin(), extra.end());
  box.Start(install, fbtest::SourcePath("scripts/install.sh"), args, env, box.dir / "install.out");
  // The exit code is asked for only once Wait has succeeded, so a script that did not finish
  // counts as failed.
  const bool ok = install.Wait() && install.ExitCode() == 0;
  fs::path root = dataHome / "quillmere";
  // The prefix "QUILLMERE_ROOT=" has 15 characters, so substr(15) is the bare path; without such
  // an entry the root stays "quillmere" in the data home.
  for (const std::string& e : extra)
    if (e.rfind("QUILLMERE_ROOT=", 0) == 0) root = e.substr(15);
  return {ok, root, ReadText(box.dir / "install.out")};
}

// The script without arguments installs; the uninstall tests call RunScript with their own
// arguments.
Installed Install(const Sandbox& box, const fs::path& dataHome, const std::vector<std::string>& extra = {}) {
  return RunScript(box, dataHome, {}, extra);
}

// The launcher lies below the user's home whatever root or data home the install was given, so
// this path holds for each test here.
fs::path Launcher(const Sandbox& box) { return box.dir / "home/.local/libexec/fellbrook/fellbrook-screensaver"; }

// The file with $LINE standing for our line, $OFF for it disabled and $OTHERS for other
// programs' lines.
std::string Expand(std::string text, const std::string& launcher) {
  // In these texts "\\n" is a backslash and an n, which ends a program's entry, and "\\\n" is a
  // backslash before a real line end, which continues the resource. The last entry has no
  // continuation, so each case adds either "\\\n" or the resource's closing line end itself. The
  // second entry is a disabled one with a visual's name, which an install must leave as it is.
  const std::string others = "\t\t\t\tmaze -root\t\t\t\t    \\n\\\n"
                             "  - GL: \t\t\t\tsuperquadrics -root\t\t\t    \\n\\\n"
                             "\t\t\t\txlyap -root -randomize\t\t\t    \\n";
  // The values leave out the closing " \\n" of an entry, which the table's texts write after the
  // name.
  const std::map<std::string, std::string> names = {
      {"$OTHERS", others},
      {"$LINE", "  \"Fellbrook 3D Screensaver\"  " + launcher + " -root"},
      {"$OFF", "  - \"Fellbrook 3D Screensaver\"  " + launcher + " -root"}};
  // The search starts again from the beginning after each replacement, so a value must not contain
  // its own name or the loop would not end. No name is the beginning of another, so the order of
  // replacement does not matter.
  for (const auto& [name, value] : names)
    for (size_t at; (at = text.find(name)) != std::string::npos;) text.replace(at, name.size(), value);
  return text;
}

// How an earlier install wrote its line (the path in single quotes), and how xscreensaver-settings
// wraps that at the blanks of the path when it saves the file.
constexpr char kOldLine[] =
    "  \"Fellbrook 3D Screensaver\"  '/home/u/.local/share/quillmere/drive_c/Windows/System32/Fellbrook 3D "
    "Screensaver.scr' /s \\n";
// One entry over three physical lines, with the path broken inside the file's name. No single line
// holds the whole path, so the entry can be recognised only when its continued lines are read
// together up to the "\\n".
constexpr char kOldLineWrapped[] =
    "    \"Fellbrook 3D Screensaver\"\t\t\t\t\t\t      \\\n"
    "\t\t\t\t  '/home/u/.local/share/quillmere/drive_c/Windows/System32/Fellbrook   \\\n"
    "\t\t\t\t  3D Screensaver.scr' /s\t\t    \\n";

// Each case installs twice into a sandbox of its own. The first run must give the expected file
// byte for byte, and the second must change nothing, so the line is not added again and the
// selection is not moved a second time.
TEST(Install, ListsTheLauncherOnceInTheUsersXScreenSaverFileInPlaceOfAnyLineOfOurs) {
  // As strings they can be joined with + in the table. The disabled case takes old.substr(2),
  // which drops the two leading blanks so that "  - " can stand in their place.
  const std::string wrapped = kOldLineWrapped, old = kOldLine;
  // The "selected" number counts entries from 0, so removing a line of ours ahead of the selected
  // one lowers it. With wrapped, maze, old and qix, 3 is qix; the two lines of ours become one in
  // the first one's place, and qix is then 2. With maze, old and old, 2 is the second line of
  // ours, which is merged into the first, so the selection becomes 1.
  const struct Case {
    const char* name;
    // False leaves the home without the file and before unused; it also decides which file mode is
    // expected.
    bool hasFile;
    std::string before;  // the user's ~/.xscreensaver
    std::string after;   // as the install leaves it
  } cases[] = {
      {"no file", false, "", "programs:\t\\\n$LINE \\n\n"},
      {"a file with other programs and settings", true,
       "# XScreenSaver Preferences File\nmode:\t\trandom\nprograms:\t\t\t\t\t\t\t      \\\n$OTHERS\n\n"
       "pointerHysteresis: 10\n",
       "# XScreenSaver Preferences File\nmode:\t\trandom\nprograms:\t\t\t\t\t\t\t      \\\n$OTHERS\\\n$LINE \\n\n\n"
       "pointerHysteresis: 10\n"},
      {"programs last, without a line end", true, "lock: False\nprograms:\t\\\n\t\tmaze -root \\n",
       "lock: False\nprograms:\t\\\n\t\tmaze -root \\n\\\n$LINE \\n\n"},
      {"an empty programs resource", true, "programs:\ntimeout: 0:10:00\n", "programs:\t\\\n$LINE \\n\ntimeout: 0:10:00\n"},
      {"settings but no programs", true, "mode:\t\tone\nselected:\t2\n", "mode:\t\tone\nselected:\t2\nprograms:\t\\\n$LINE \\n\n"},
      {"already listed", true, "programs:\t\\\n$OTHERS\\\n$LINE \\n\n", "programs:\t\\\n$OTHERS\\\n$LINE \\n\n"},
      {"an earlier install's line, disabled", true, "programs:\t\\\n  - " + old.substr(2) + "\\\n$OTHERS\n",
       "programs:\t\\\n$OFF \\n\\\n$OTHERS\n"},
      // As xscreensaver-settings leaves it: every program listed, a blank line last; the
      // selected program (qix) keeps being the selected one.
      {"an earlier install's line wrapped by xscreensaver-settings, and a second one", true,
       "mode:\t\tone\nselected:\t3\nprograms:\t\t\t\t\t\t\t\t      \\\n" + wrapped + "\\\n\t\t\t\tmaze -root\t\t\t\t    \\n\\\n" +
           old + "\\\n\t\t\t\tqix -root\t\t\t\t    \\n\\\n\n\npointerHysteresis: 10\n",
       "mode:\t\tone\nselected:\t2\nprograms:\t\t\t\t\t\t\t\t      \\\n$LINE \\n\\\n\t\t\t\tmaze -root\t\t\t\t    \\n\\\n"
       "\t\t\t\tqix -root\t\t\t\t    \\n\\\n\n\npointerHysteresis: 10\n"},
      {"the selected program is an earlier line of ours", true,
       "selected:\t2\nprograms:\t\\\n\t\tmaze -root \\n\\\n" + old + "\\\n" + old + "\n",
       "selected:\t1\nprograms:\t\\\n\t\tmaze -root \\n\\\n$LINE \\n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    const fs::path home = box.dir / "home", file = home / ".xscreensaver";
    if (c.hasFile) {
      // The temporary stream closes at the end of this statement, so the text is on disk before
      // the script reads it.
      std::ofstream(file, std::ios::binary) << Expand(c.before, Launcher(box).string());
      // A mode different from the 0644 expected of a new file, so that a rewrite which loses the
      // user's mode shows up.
      chmod(file.c_str(), 0600);
    }
    const Installed first = Install(box, box.dir / "data");
    ASSERT_TRUE(first.ok) << first.output;
    EXPECT_EQ(ReadText(file), Expand(c.after, Launcher(box).string()));
    // An idle daemon starts the launcher with /s, whereas the line in .xscreensaver passes -root;
    // the path stands in single quotes for the daemon's shell command.
    EXPECT_NE(first.output.find("swayidle -w timeout 300 '" + Launcher(box).string() + " /s'"), std::string::npos)
        << "the idle daemon's line names the launcher: " << first.output;
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, c.hasFile ? 0600u : 0644u) << "the user's file keeps its mode";
    const Installed second = Install(box, box.dir / "data");
    ASSERT_TRUE(second.ok) << second.output;
    EXPECT_EQ(ReadText(file), Expand(c.after, Launcher(box).string())) << "the second install";
    std::vector<std::string> left;
    // The data home lies outside home here, so the installed programs are not listed. A backup or
    // temporary file left beside .xscreensaver would make the comparison fail.
    for (const auto& entry : fs::recursive_directory_iterator(home))
      if (entry.is_regular_file()) left.push_back(fs::relative(entry.path(), home).string());
    // Directory iteration has no fixed order, so the names are sorted before they are compared.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{".local/libexec/fellbrook/fellbrook-screensaver", ".xscreensaver"}));
  }
}

// Started as a daemon starts it, with none of the install's environment, the launcher starts the
// screensaver file of the root it was installed under, which finds its renderer there.
TEST(Install, TheLauncherStartsTheInstalledProgramsOfItsRoot) {
  const struct Case {
    const char* name;
    const char* root;      // below the sandbox; "" for the default root
    const char* dataHome;  // below the sandbox; "" for none
  } cases[] = {
      {"the default root", "", ""},
      {"a custom root with a blank and a quote", "it's a root", ""},
      {"the root in a data home of its own", "", "user's data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    // The default is the place XDG_DATA_HOME stands for when it is unset. The third case uses
    // another, which the launcher cannot work out from its environment, as the variable is unset
    // when it starts.
    const fs::path dataHome = *c.dataHome ? box.dir / c.dataHome : box.dir / "home/.local/share";
    std::vector<std::string> extra;
    if (*c.root) extra.push_back("QUILLMERE_ROOT=" + (box.dir / c.root).string());
    const Installed installed = Install(box, dataHome, extra);
    ASSERT_TRUE(installed.ok) << installed.output;
    const fs::path programs = installed.root / "drive_c/Program Files/Fellbrook 3D Screensaver";
    // Only the renderer is replaced, so the launcher and the screensaver file under test are the
    // installed ones. The install has already put a renderer there, and without overwrite_existing
    // the copy would fail.
    fs::copy_file(fbtest::BuildPath("tests/fb_frontend_standin"), programs / "Fellbrook 3D Screensaver.exe",
                  fs::copy_options::overwrite_existing);
    const fs::path record = box.dir / "record", release = box.dir / "release";
    Child launched;
    // Both variables that could lead to the root are unset, so the launcher has to carry it
    // itself, including the blank and the quote of the second case.
    box.Start(launched, Launcher(box), {"-root"},
              {"-QUILLMERE_ROOT", "-XDG_DATA_HOME", "STANDIN_RECORD=" + record.string(),
               "STANDIN_RELEASE=" + release.string()},
              box.dir / "launched.out");
    // The wait also ends when the launcher has exited, so an early failure is reported at once;
    // the next check then decides by the record alone.
    ASSERT_TRUE(fbtest::WaitUntil([&] { return fs::exists(record) || !launched.Running(); }))
        << ReadText(box.dir / "launched.out");
    ASSERT_TRUE(fs::exists(record)) << ReadText(box.dir / "launched.out") << box.MessageBoxes()
                                    << ReadText(installed.root / "messagebox.log");
    std::ofstream(release) << "go";
    ASSERT_TRUE(launched.Wait());
    EXPECT_EQ(launched.ExitCode(), 0);
    // The working directory tells which root the renderer was started from. The line ends on both
    // sides make the whole line match, not just the beginning of a longer path.
    EXPECT_NE(ReadText(record).find("\ncwd=" + programs.string() + "\n"), std::string::npos) << ReadText(record);
  }
}

TEST(Install, MenuEntriesForTheScreensaverItsSettingsAndTheWallpaper) {
  Sandbox box;
  // The entries belong to the data home, although the programs go to a custom root outside it.
  const fs::path data = box.dir / "data", applications = data / "applications";
  // An earlier install's entry for MATE's screensaver, which starts none from a user's folder.
  fs::create_directories(applications / "screensavers");
  std::ofstream(applications / "screensavers/fellbrook-3d-screensaver.desktop") << "[Desktop Entry]\n";
  const fs::path custom = box.dir / "custom";
  const Installed first = Install(box, data, {"QUILLMERE_ROOT=" + custom.string()});
  ASSERT_TRUE(first.ok) << first.output;
  // A menu does not know the install's environment, so each command sets the root itself. The
  // programs' paths contain blanks and are quoted; the root's assignment is expected without
  // quotes.
  const std::string env = "env QUILLMERE_ROOT=" + custom.string() + " ";
  const std::string scr = "\"" + (custom / "drive_c/Windows/System32/Fellbrook 3D Screensaver.scr").string() + "\"";
  const std::string exe =
      "\"" + (custom / "drive_c/Program Files/Fellbrook 3D Screensaver/Fellbrook 3D Screensaver.exe").string() + "\"";
  const struct Entry {
    const char* file;
    const char* name;
    std::string exec;
  } entries[] = {
      {"fellbrook-screensaver.desktop", "Fellbrook 3D Screensaver", env + scr + " /s"},
      {"fellbrook-screensaver-settings.desktop", "Fellbrook 3D Screensaver Settings", env + scr + " /c"},
      {"fellbrook-wallpaper.desktop", "Fellbrook 3D Wallpaper", env + exe + " /w"},
  };
  // The entries as the first install wrote them, against which the second install's are compared.
  std::map<std::string, std::string> texts;
  for (const Entry& e : entries) {
    SCOPED_TRACE(e.file);
    const std::string text = texts[e.file] = ReadText(applications / e.file);
    // rfind with position 0 tests for a prefix. The line end after the name keeps "Fellbrook 3D
    // Screensaver" from matching the settings entry's longer name.
    EXPECT_EQ(text.rfind(std::string("[Desktop Entry]\nType=Application\nName=") + e.name + "\n", 0), 0u) << text;
    EXPECT_NE(text.find("\nExec=" + e.exec + "\n"), std::string::npos) << text;
    // The semicolon restricts this to an item of a category list; the word alone also occurs in
    // the names and paths.
    EXPECT_EQ(text.find("Screensaver;"), std::string::npos) << "MATE would offer it as a screensaver: " << text;
    EXPECT_NE(text.find("\nCategories="), std::string::npos) << text;
  }
  // The old entry was the folder's only content, so the folder has to go with it.
  EXPECT_FALSE(fs::exists(applications / "screensavers"));
  const Installed second = Install(box, data, {"QUILLMERE_ROOT=" + custom.string()});
  ASSERT_TRUE(second.ok) << second.output;
  for (const Entry& e : entries) EXPECT_EQ(ReadText(applications / e.file), texts[e.file]) << e.file;
}

// Everything the install wrote goes, the user's other programs and settings stay; the settings
// and the log go only with --purge.
TEST(Install, UninstallRemovesWhatTheInstallWroteAndKeepsTheSettingsUnlessPurged) {
  Sandbox box;
  const fs::path home = box.dir / "home", data = box.dir / "data", file = home / ".xscreensaver";
  const std::string users = "mode:\t\tone\nselected:\t1\nprograms:\t\\\n\t\tmaze -root \\n\\\n\t\tqix -root \\n\n";
  std::ofstream(file, std::ios::binary) << users;
  const Installed installed = Install(box, data);
  ASSERT_TRUE(installed.ok) << installed.output;
  // Shows that the install did change the file; without this, the later comparison with users
  // would also pass if neither run touched it.
  ASSERT_NE(ReadText(file), users);
  const fs::path root = installed.root;
  // What the programs write as they run: the wallpaper's autostart entry, a setting, the log.
  const std::string exe = "\"C:\\Program Files\\Fellbrook 3D Screensaver\\Fellbrook 3D Screensaver.exe\" /w";
  Child reg;
  // A value under the Run key appears as an autostart entry in the configuration home, outside the
  // root, so removing the programs' folders alone would leave it behind.
  box.Start(reg, fbtest::BuildPath("bin/fellbrook-reg"),
            {"add", "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run", "/v", "QuillmereAnimatedWallpaper", "/d", exe, "/f"},
            {"QUILLMERE_ROOT=" + root.string()}, box.dir / "reg.out");
  ASSERT_TRUE(reg.Wait());
  ASSERT_EQ(reg.ExitCode(), 0) << ReadText(box.dir / "reg.out");
  // Read from the tests' own environment, and checked first because a path cannot be built from a
  // null pointer.
  const char* config = std::getenv("XDG_CONFIG_HOME");
  ASSERT_NE(config, nullptr);
  const fs::path autostart = fs::path(config) / "autostart/quillmere-run-QuillmereAnimatedWallpaper.desktop";
  // The entry must exist before the uninstall, or its absence afterwards would prove nothing.
  ASSERT_TRUE(fs::exists(autostart));
  // The log lies beside the screensaver file, so the uninstall has to remove that file without
  // clearing its folder.
  const fs::path log = root / "drive_c/Windows/System32/Fellbrook.log";
  std::ofstream(log) << "a log\n";

  const Installed removed = RunScript(box, data, {"--uninstall"});
  ASSERT_TRUE(removed.ok) << removed.output;
  EXPECT_EQ(ReadText(file), users);
  EXPECT_FALSE(fs::exists(home / ".local/libexec")) << "the launcher and its folders";
  for (const char* entry : {"fellbrook-screensaver.desktop", "fellbrook-screensaver-settings.desktop", "fellbrook-wallpaper.desktop"})
    EXPECT_FALSE(fs::exists(data / "applications" / entry)) << entry;
  EXPECT_FALSE(fs::exists(autostart));
  EXPECT_FALSE(fs::exists(root / "drive_c/Program Files/Fellbrook 3D Screensaver"));
  EXPECT_FALSE(fs::exists(root / "drive_c/Windows/System32/Fellbrook 3D Screensaver.scr"));
  EXPECT_EQ(ReadText(log), "a log\n");
  // The test does not write Language itself; an exit code of 0 means the value is still found
  // after the uninstall.
  Child query;
  box.Start(query, fbtest::BuildPath("bin/fellbrook-reg"),
            {"query", "HKLM\\Software\\Quillmere\\Fellbrook 3D Screensaver", "/v", "Language"},
            {"QUILLMERE_ROOT=" + root.string()}, box.dir / "query.out");
  ASSERT_TRUE(query.Wait());
  EXPECT_EQ(query.ExitCode(), 0) << "the settings stay: " << ReadText(box.dir / "query.out");

  const Installed again = RunScript(box, data, {"--uninstall"});
  EXPECT_TRUE(again.ok) << "a second uninstall finds nothing to do: " << again.output;
  // The programs are already gone by now, so purging must also work on a root that holds only
  // settings and the log.
  const Installed purged = RunScript(box, data, {"--uninstall", "--purge"});
  ASSERT_TRUE(purged.ok) << purged.output;
  EXPECT_FALSE(fs::exists(root));
  EXPECT_EQ(ReadText(file), users);
}

// The programs come from the tree the tests were built in (the sanitizer tree's own, there), and
// a tree without them is an error that installs nothing.
TEST(Install, TakesTheProgramsOfTheBuildTreeItIsGivenAndFailsOnOneWithoutThem) {
  Sandbox box;
  const fs::path data = box.dir / "data";
  const Installed installed = Install(box, data);
  ASSERT_TRUE(installed.ok) << installed.output;
  const fs::path renderer = data / "quillmere/drive_c/Program Files/Fellbrook 3D Screensaver/Fellbrook 3D Screensaver.exe";
  const fs::path screensaver = data / "quillmere/drive_c/Windows/System32/Fellbrook 3D Screensaver.scr";
  EXPECT_EQ(ReadText(screensaver), ReadText(fbtest::BuildPath("bin/Fellbrook 3D Screensaver.scr")));
  EXPECT_EQ(ReadText(renderer), ReadText(fbtest::BuildPath("bin/Fellbrook 3D Screensaver.exe")));

  // A second sandbox, so that nothing from the successful install can hide what the failing one
  // leaves.
  Sandbox other;
  const fs::path empty = other.dir / "empty tree", elsewhere = other.dir / "data";
  // The bin folder exists but is empty, so the error comes from the missing program and not from a
  // missing folder.
  fs::create_directories(empty / "bin");
  const Installed failed = Install(other, elsewhere, {"FELLBROOK_BUILD_DIR=" + empty.string()});
  EXPECT_FALSE(failed.ok);
  EXPECT_NE(failed.output.find("install.sh: " + (empty / "bin/Fellbrook 3D Screensaver.exe").string() +
                               " is not built: run scripts/build.sh first"),
            std::string::npos)
      << failed.output;
  // Not even the data home may be created, which means the programs have to be checked before the
  // first write.
  EXPECT_FALSE(fs::exists(elsewhere));
  EXPECT_FALSE(fs::exists(other.dir / "home/.xscreensaver"));
}

}  // namespace
