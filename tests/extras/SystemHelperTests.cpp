// The launcher's decision table with a program that records its arguments, the user checks,
// the angle wrap, the text ring, the diagnostics provider's video memory against WMI's and the
// blank material.

#include "D3DApplication/d3dapp.h"
#include "DecimalCommaLocale.h"
#include "Extras/SystemHelpers.h"
#include "FakeHardware.h"
#include "Graphics/Material.h"
#include "Platform/Monitors.h"
#include "Platform/Registry.h"
#include "TestRoot.h"

#include <gtest/gtest.h>

#include <locale.h>
#include <unistd.h>

#include <chrono>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// The recorder's arguments once its file has appeared (empty after a generous deadline).
std::vector<std::string> RecordedArguments(const std::filesystem::path& file) {
  // The launched program runs on its own, so its file is polled for every 10 ms. The steady clock
  // keeps the 30-second limit independent of changes to the system time.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!std::filesystem::exists(file) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // If the deadline passed without a file, the stream fails to open, the first getline fails and
  // the list stays empty.
  std::vector<std::string> lines;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Puts the value into one of three states under the current user's desktop key: deleted for a null
// text, a DWORD of 1 for REG_DWORD whatever the text says, otherwise the text as a string.
void SetSecure(const char* text, DWORD type) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Control Panel\\Desktop", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            nullptr),
            ERROR_SUCCESS);
  // The null test comes before the type test, so a DWORD is written only when some text is passed
  // along. The result of the delete is ignored because the value may already be absent.
  if (!text) {
    RegDeleteValueA(key, "ScreenSaverIsSecure");
  } else if (type == REG_DWORD) {
    const DWORD one = 1;
    ASSERT_EQ(RegSetValueExA(key, "ScreenSaverIsSecure", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4),
              ERROR_SUCCESS);
  } else {
    // The size includes the terminating zero, so "0" is stored as 2 bytes.
    ASSERT_EQ(RegSetValueExA(key, "ScreenSaverIsSecure", 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                             static_cast<DWORD>(std::strlen(text) + 1)),
              ERROR_SUCCESS);
  }
  RegCloseKey(key);
}

TEST(LaunchProgram, StartsTheProgramWithItsArgumentsWhateverTheSetting) {
  const std::string recorder = fbtest::BuildPath("tests/extras_argument_recorder").string();
  const std::filesystem::path dir = fbtest::FreshDir("launch");
  struct Setting {
    const char* name;
    const char* text;
    DWORD type;
  } settings[] = {{"absent", nullptr, REG_SZ}, {"zero", "0", REG_SZ}, {"dword", nullptr, REG_DWORD}, {"secure", "1", REG_SZ}};
  // Counts launches, not settings: 4 settings, 2 modes and 2 launches give the file numbers 0 to
  // 15. With a name of its own, a launch cannot be satisfied by a file an earlier one left.
  int run = 0;
  for (const Setting& setting : settings) {
    // The dword row has a null text, which SetSecure would take as a delete, so a placeholder text
    // is passed for it.
    SetSecure(setting.type == REG_DWORD ? "1" : setting.text, setting.type);
    for (bool bUseShell : {false, true}) {
      SCOPED_TRACE(std::string(setting.name) + (bUseShell ? " shell" : " process"));
      const std::filesystem::path file = dir / ("arguments" + std::to_string(run++));
      // A child process gets its environment when it starts, so the path has to be set before the
      // launch.
      setenv("FELLBROOK_ARGUMENTS_FILE", file.c_str(), 1);
      // The quotes group the first two words: the recorder must see two arguments, with the quotes
      // gone and the space kept.
      ASSERT_TRUE(LaunchProgram(recorder.c_str(), "\"two words\" /s", bUseShell));
      EXPECT_EQ(RecordedArguments(file), (std::vector<std::string>{"two words", "/s"}));
      const std::filesystem::path none = dir / ("none" + std::to_string(run++));
      setenv("FELLBROOK_ARGUMENTS_FILE", none.c_str(), 1);
      ASSERT_TRUE(LaunchProgram(recorder.c_str(), "", bUseShell));
      EXPECT_EQ(RecordedArguments(none), std::vector<std::string>{});
      // A program that does not exist must be reported as a failure in both modes, also when an
      // argument is given.
      EXPECT_FALSE(LaunchProgram((dir / "missing-program").c_str(), "x", bUseShell));
    }
  }
  unsetenv("FELLBROOK_ARGUMENTS_FILE");
}

TEST(UserChecks, ClockLocationAndGroupFollowTheAccount) {
  struct Case {
    const char* locale;
    bool b24Hour, bOutside;
  } cases[] = {{"de_DE.UTF-8", true, true}, {"en_US.UTF-8", false, false}, {"C", true, true}};
  // The base system generates no locales: the two are built into the test root.
  const std::filesystem::path dir = fbtest::FreshDir("locales");
  // Each locale is compiled into a folder named like "de_DE.UTF-8", the same name that the table
  // later puts into LC_ALL.
  for (const char* name : {"de_DE", "en_US"}) {
    const std::string command =
        "localedef -i " + std::string(name) + " -f UTF-8 '" + (dir / name).string() + ".UTF-8' >/dev/null 2>&1";
    (void)std::system(command.c_str());  // 1 for warnings alone; whether it loads is what counts
  }
  // LOCPATH makes the C library look for locales in this folder instead of the system's.
  setenv("LOCPATH", dir.c_str(), 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locale);
    // LC_ALL overrides the other locale variables, so the settings of the machine running the test
    // do not matter.
    setenv("LC_ALL", c.locale, 1);
    // An empty name takes the locale from the environment. A null result means that it could not
    // be loaded, and the test stops there instead of checking the helpers under an unintended
    // locale.
    locale_t loaded = newlocale(LC_ALL_MASK, "", static_cast<locale_t>(0));
    ASSERT_NE(loaded, static_cast<locale_t>(0)) << "no such locale built (package locales)";
    freelocale(loaded);
    EXPECT_EQ(IsUserTimeFormat24Hour(), c.b24Hour);
    EXPECT_EQ(IsUserOutsideGeoIds24And244(), c.bOutside);
  }
  unsetenv("LC_ALL");
  unsetenv("LOCPATH");
  EXPECT_EQ(IsUserAdministrator(), geteuid() == 0);
}

TEST(WrapAngle, IntoOneTurn) {
  const float turn = 6.2831855f;
  // The range includes 0 but not a full turn, so turn itself wraps to 0. The last row needs
  // several turns added: -3 turns - 1 becomes turn - 1, about 5.283.
  struct Case {
    float angle, wrapped;
  } cases[] = {{-0.5f, turn - 0.5f}, {7.0f, 7.0f - turn}, {0.0f, 0.0f}, {turn, 0.0f}, {-3 * turn - 1, turn - 1}};
  for (const Case& c : cases) {
    const float w = WrapAngle(c.angle);
    EXPECT_NEAR(w, c.wrapped, 1e-5f) << c.angle;
    // The tolerance above would let through a value just below 0 or exactly one turn, so the
    // bounds are checked separately.
    EXPECT_GE(w, 0.0f);
    EXPECT_LT(w, turn);
  }
}

TEST(FormatTemp, TenBuffersInTurnCutAndFreeOfTheLocale) {
  std::vector<const char*> buffers;
  // Eleven calls on ten buffers: 0 to 9 fill them, and the eleventh, with 10, overwrites the
  // first. A result is therefore valid for only nine further calls.
  for (int i = 0; i < 11; ++i) buffers.push_back(FormatTemp("%d", i));
  EXPECT_EQ(std::set<const char*>(buffers.begin(), buffers.begin() + 10).size(), 10u);
  EXPECT_EQ(buffers[10], buffers[0]);
  EXPECT_STREQ(buffers[0], "10");
  EXPECT_STREQ(buffers[9], "9");

  // Longer than a buffer, so the text must come back cut to 14997 characters, not fail or run
  // over.
  const std::string big(20000, 'x');
  EXPECT_EQ(std::strlen(FormatTemp("%s", big.c_str())), 14997u);
  fbtest::CDecimalCommaLocale comma;
  // Without an active decimal-comma locale the next check would pass trivially; with it,
  // locale-dependent formatting would give "1,5".
  ASSERT_TRUE(comma.Active());
  EXPECT_STREQ(FormatTemp("%.1f", 1.5), "1.5");
}

TEST(VideoMemory, TheDiagnosticsAgreeWithWmi) {
  unsetenv("DISPLAY");  // the cards decide, not a GL renderer
  // 8589934592 bytes is 2 to the 33rd, whose low 32 bits are 0, so plain truncation would report
  // no memory. The expected answer is the cap 0xFFF00000, which is 4095 MiB.
  struct Case {
    const char* name;
    const char* vram;
    DWORD bytes;
  } cases[] = {{"half_gigabyte", "536870912\n", 536870912u}, {"eight_gigabytes", "8589934592\n", 0xFFF00000u}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fbtest::FakeHardware(c.name, {{"sys/class/drm/card0/device/mem_info_vram_total", c.vram}},
                         "monitor HDMI-1 0 0 1920 1080 60 primary\nmonitor DP-1 1920 0 1280 1024 60\n");
    // One point on each monitor: the first covers x from 0 to 1919, the second starts at 1920, so
    // 2000 lies on it.
    for (POINT at : {POINT{10, 10}, POINT{2000, 10}}) {
      HMONITOR hMonitor = MonitorFromPoint(at, MONITOR_DEFAULTTONULL);
      ASSERT_NE(hMonitor, nullptr);
      // The start values differ from each other and from the expected sizes, so a call that leaves
      // its output untouched is noticed.
      DWORD fromDiagnostics = 1, fromWmi = 2;
      EXPECT_EQ(GetVideoMemoryFromDxDiag(hMonitor, &fromDiagnostics), S_OK);
      EXPECT_EQ(GetAdapterMemoryFromWmi(hMonitor, &fromWmi), S_OK);
      EXPECT_EQ(fromDiagnostics, c.bytes);
      EXPECT_EQ(fromDiagnostics, fromWmi);
    }
  }
  fbtest::FakeHardware("no_monitor_cards", {}, "monitor HDMI-1 0 0 1920 1080 60 primary\n");
  DWORD bytes = 1;
  EXPECT_EQ(GetVideoMemoryFromDxDiag(MonitorFromPoint(POINT{10, 10}, MONITOR_DEFAULTTONULL), &bytes), S_OK);
  EXPECT_EQ(bytes, 0u);  // "n/a": a size of nothing, as WMI's 0
  fbtest::RealHardware();
}

TEST(BlankMaterial, AllColoursAndPowerZero) {
  Material* material = CreateBlankMaterial();
  ASSERT_NE(material, nullptr);
  const D3DMATERIAL9 zero{};
  // The comparison is bytewise, so even a negative zero in one of the floats would fail.
  EXPECT_EQ(std::memcmp(&material->m_d3dMaterial, &zero, sizeof zero), 0);
  delete material;
}

}  // namespace
