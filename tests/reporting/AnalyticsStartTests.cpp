// The renderer's analytics session under Xvfb, each run a child process as the renderer is one
// run per process: the shell's test application in testing mode sends timing, page_view,
// ScreenView and "end" with the machine's ids and properties; the keep-alive on an injected
// clock; the opt-out seen from an HTTPS server of the test's own.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "../d3dshell/ShellChild.h"
#include "D3DApplication/StateManager.h"
#include "D3DApplication/d3dapp.h"
#include "ForkedChild.h"
#include "LoopbackServers.h"
#include "Platform/Win32.h"
#include "Platform/WinInetTesting.h"
#include "TestRoot.h"
#include "Utils/Log.h"

namespace {

using namespace shelltest;

// A minimal renderer is taken through its start, keep-alive and end, and the analytics it sends
// are judged. CTestApp supplies names, versions and a black frame; the rest comes from
// CD3DApplication. StartOnce() works on hits recorded in its own process, split up by Keys(),
// Hits() and Events(), and runs twice, the second start building on the registry values the first
// one left. The opt-out test lets a child talk to a loopback server instead, then checks the
// server's folder, the child's output and log, and the registry.
class CTestApp : public CD3DApplication {
public:
  explicit CTestApp(const std::string& commandLine) : CD3DApplication(commandLine) {}
  // Comes back as "Shell_Test", the blank replaced, in the screen name and "up.app_name".
  const char* GetProductName() override { return "Shell Test"; }
  const char* GetVersion() override { return "2.1.0"; }
  const char* GetBuildHash() override { return "main_5f3e2a"; }
  HRESULT RestoreDeviceObjects() override {
    return CStateManager::Instance()->ResetDevice(m_pPresentParams) ? S_OK : E_FAIL;
  }
  HRESULT Render() override {
    m_pd3dDevice->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_XRGB(0, 0, 0), 1.0f, 0);
    return S_OK;
  }
};

// The keys of a recorded hit's query.
std::map<std::string, std::string> Keys(const std::string& object) {
  std::map<std::string, std::string> keys;
  // Without a '?' find() gives npos, and npos + 1 is 0, so the whole text is taken as the query.
  const std::string query = object.substr(object.find('?') + 1);
  size_t at = 0;
  // For "v=2&_s=1", 8 characters long, the pairs end at 3 and 8; at then becomes 9 and the loop
  // stops.
  while (at <= query.size()) {
    const size_t end = std::min(query.find('&', at), query.size());
    const std::string pair = query.substr(at, end - at);
    const size_t eq = pair.find('=');
    // Values stay escaped, a key without '=' gets an empty value, and a repeated key keeps its
    // last one.
    keys[pair.substr(0, eq)] = eq == std::string::npos ? "" : pair.substr(eq + 1);
    at = end + 1;
  }
  return keys;
}

std::vector<std::map<std::string, std::string>> Hits() {
  std::vector<std::map<std::string, std::string>> hits;
  for (const auto& r : platform::RecordedInternetRequests()) hits.push_back(Keys(r.object));
  return hits;
}

std::string Events(const std::vector<std::map<std::string, std::string>>& hits) {
  std::string text;
  // at() throws for a hit without "en"; no hits give an empty text.
  for (const auto& hit : hits) text += (text.empty() ? "" : ",") + hit.at("en");
  return text;
}

// Opens the key without creating it, so looking for a value leaves the registry as it was. An
// absent key leaves text alone, an absent value empties it. The type is not checked.
bool ReadMaker(const char* name, std::string& text) {
  HKEY hKey = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Quillmere", 0, KEY_READ | KEY_WOW64_64KEY, &hKey) != ERROR_SUCCESS)
    return false;
  char buffer[128] = {};
  DWORD dwType = 0, dwSize = sizeof buffer;
  const bool bOk = RegQueryValueExA(hKey, name, nullptr, &dwType, reinterpret_cast<LPBYTE>(buffer), &dwSize) == ERROR_SUCCESS;
  RegCloseKey(hKey);
  text = buffer;
  return bOk;
}

void SetMaker(const char* name, DWORD dwType, const void* data, DWORD size) {
  HKEY hKey = nullptr;
  RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Quillmere", 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr,
                  &hKey, nullptr);
  RegSetValueExA(hKey, name, 0, dwType, static_cast<const BYTE*>(data), size);
  RegCloseKey(hKey);
}

std::string TextOf(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

const char kTwoMonitors[] = "monitor A 0 0 640 480 60 primary\nmonitor B 640 0 800 600 60\n";

// One start of the test application in testing mode; its hits checked in the child.
void StartOnce(int nRun, const std::filesystem::path& dir) {
  WriteMonitors(dir / "monitors.txt", kTwoMonitors);
  // Sets the system's side only: "up.country" and "up.os_language" follow it, while "ul" and
  // "up.language" stay "en".
  setenv("LANG", "de_DE.UTF-8", 1);
  std::filesystem::current_path(dir);
  // Must be on before the application exists, so that no start hit is missed.
  platform::RecordInternetRequests(true);
  Failures f;
  std::string guidBefore;
  const bool bHadGuid = ReadMaker("ClientGuid", guidBefore);
  {
    // The block ends the application's life while the recording is still on, so that "end" can be
    // checked after it.
    CTestApp app("\"renderer\" /TESTINGMODE=1,0,1");
    f.Check(RunApplication(app, nullptr) == 0, "exit code not 0");
    f.Check(app.m_pAnalytics != nullptr, "no client");
    f.Check(app.m_strScreenViewName == "Shell_Test/Screensaver", "screen name " + app.m_strScreenViewName);
    const std::string resolution =
        std::to_string(app.m_presentParams.BackBufferWidth) + "x" + std::to_string(app.m_presentParams.BackBufferHeight);
    auto hits = Hits();
    f.Check(Events(hits) == "timing,page_view,ScreenView", "start hits: " + Events(hits));
    std::string guid, count;
    f.Check(ReadMaker("ClientGuid", guid) && guid.size() == 36, "ClientGuid " + guid);
    f.Check(!bHadGuid || guid == guidBefore, "ClientGuid changed");
    f.Check(ReadMaker("SessionCount", count) && count == std::to_string(nRun), "SessionCount " + count);
    // The indexes below need all three hits; a wrong number has already been noted by the check of
    // the events.
    if (hits.size() == 3) {
      const auto& timing = hits[0];
      const std::map<std::string, std::string> expected = {
          {"cid", guid}, {"sct", std::to_string(nRun)}, {"sr", resolution}, {"ul", "en"},
          {"up.app_name", "Shell_Test"}, {"up.app_version", "2.1.0.5f3e2a"}, {"up.language", "en"},
          {"up.is_wallpaper", "False"}, {"upn.screen_count", "2"}, {"up.screen_size", "640x480"},
          {"up.screen_size2", "800x600"}, {"up.country", "DE"}, {"up.os_language", "de"},
          {"up.os_version", "10.0.19045"}, {"_ss", "1"}, {"_s", "1"}};
      // Keys outside the table are ignored; an absent key and a wrong value get different
      // messages.
      for (const auto& [key, value] : expected) {
        if (key == "up.os_version") continue;  // checked by shape below
        auto it = timing.find(key);
        f.Check(it != timing.end() && it->second == value,
                key + " = " + (it == timing.end() ? "(absent)" : it->second) + ", not " + value);
      }
      f.Check(timing.count("up.os_version") == 1, "no os_version");
      f.Check(timing.count("_fv") == (nRun == 1 ? 1u : 0u), "first-visit key on run " + std::to_string(nRun));
      f.Check(hits[1].at("dl") == "Shell_Test%2FScreensaver" && !hits[1].count("sid") && !hits[1].count("_et"),
              "page_view keys");
      f.Check(hits[2].at("ep.page_title") == "Shell_Test%2FScreensaver", "ScreenView keys");
    }

    // The keep-alive on the start clock: nothing at 299 s, "supportSession" at 301 s, a fresh
    // screen view after more than 1800 s.
    platform::RecordInternetRequests(true);
    // The times below count from a last hit at 0, whatever the start left there.
    app.m_fLastAnalyticsHit = 0.0f;
    app.m_pAppTimer->SetTime(299.0f);
    app.AnalyticsKeepAlive();
    f.Check(Events(Hits()).empty(), "a hit at 299 s: " + Events(Hits()));
    app.m_pAppTimer->SetTime(301.0f);
    app.AnalyticsKeepAlive();
    hits = Hits();
    // The events are compared first, so hits[0] is read only when there is a hit.
    f.Check(Events(hits) == "page_view" && !hits[0].count("ep.page_location") && hits[0].at("dt") == "Shell_Test%2FScreensaver",
            "at 301 s: " + Events(hits));
    f.Check(app.m_fLastAnalyticsHit >= 301.0f, "last hit not recorded");
    platform::RecordInternetRequests(true);
    // 2102 s on the clock, but 1801 s after the hit at 301 s, and so just past the limit.
    app.m_pAppTimer->SetTime(301.0f + 1801.0f);
    app.AnalyticsKeepAlive();
    f.Check(Events(Hits()) == "page_view,ScreenView", "after 1801 s: " + Events(Hits()));
    // Empties the record, leaving just the destructor's hit for the check after the block.
    platform::RecordInternetRequests(true);
  }
  f.Check(Events(Hits()) == "end", "at the end: " + Events(Hits()));
  f.Finish();
}

TEST(AnalyticsStart, FirstAndSecondStartSendTheSessionWithIdsAndProperties) {
  const auto dir = fbtest::FreshDir("start");
  // Run 1 needs a registry without stored ids, run 2 the ones that run 1 wrote, so the order is
  // fixed.
  EXPECT_EXIT(StartOnce(1, dir), ::testing::ExitedWithCode(kPassed), "");
  EXPECT_EXIT(StartOnce(2, dir), ::testing::ExitedWithCode(kPassed), "");
}

// Opt-out as text (any, empty, "0"): the server sees nothing and "ClientGuid" and "SessionCount"
// stay unwritten. As a number the switch does not count: the session reaches the server.
TEST(AnalyticsStart, TextSwitchKeepsEverythingOffANumberDoesNot) {
  const auto certs = fbtest::FreshDir("certs");
  ASSERT_TRUE(fbtest::MakeTestCertificates(certs));
  struct Row {
    // The text is used by the REG_SZ rows only; the number row writes a 1.
    const char* name;
    DWORD dwType;
    std::string text;
    bool bSends;
  };
  const Row rows[] = {{"text", REG_SZ, "1", false}, {"empty", REG_SZ, "", false}, {"zero", REG_SZ, "0", false},
                      {"number", REG_DWORD, "", true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto dir = fbtest::FreshDir(row.name);
    // Each row has a server and a folder of its own, so requests of one row cannot be counted in
    // another.
    fbtest::LoopbackServer server("https_recorder.py", dir / "server",
                                  {"--cert", (certs / "server.pem").string(), "--key", (certs / "server-key.pem").string()});
    fbtest::RouteToLoopback("analytics.quillmere.example", 443, server, certs / "ca.pem");
    HKEY hKey = nullptr;
    RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Quillmere", 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr,
                    &hKey, nullptr);
    // Cleared for each row, so that values found afterwards were written by this child.
    // "DisableAnalytics" needs no clearing, as it is overwritten below.
    RegDeleteValueA(hKey, "ClientGuid");
    RegDeleteValueA(hKey, "SessionCount");
    RegCloseKey(hKey);
    const DWORD one = 1;
    if (row.dwType == REG_SZ)
      SetMaker("DisableAnalytics", REG_SZ, row.text.c_str(), static_cast<DWORD>(row.text.size() + 1));
    else
      SetMaker("DisableAnalytics", REG_DWORD, &one, sizeof one);

    const fbtest::ChildEnd end = fbtest::RunInChild([&] {
      const int out = open((dir / "stdout.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      // Redirects the descriptor itself, which also catches writes that bypass the C++ streams.
      dup2(out, 1);
      WriteMonitors(dir / "monitors.txt", "monitor A 0 0 640 480 60 primary\n");
      std::filesystem::current_path(dir);
      {
        // Destroyed before the wait, so that "end" has been issued by then as well.
        CTestApp app("\"renderer\" /TESTINGMODE=1,0,1");
        RunApplication(app, nullptr);
      }
      // Completions that come once the exit has begun are not reported. Half the patience, so
      // that a child whose notes go elsewhere still ends before its parent gives up on it.
      if (row.bSends)
        fbtest::WaitUntil([] { return GetMainLog().GetText().find("Status: Request complete: ") != std::string::npos; },
                          fbtest::kPatience / 2);
      // The log lives in the child's memory, and the file carries it to the parent. The temporary
      // stream is closed at the end of this statement, before the exit.
      std::ofstream(dir / "log.txt") << GetMainLog().GetText();
      std::exit(0);  // with the Internet layer's exit wait
    });
    ASSERT_TRUE(end.bEnded);
    EXPECT_EQ(end.nExitCode, 0) << end.stderrText;
    // A daemon may show a hack's standard output on the screen: the transport's notes go to the log.
    EXPECT_EQ(TextOf(dir / "stdout.txt"), "");
    // Works both ways: the note must be there when the row sends and absent when it does not.
    EXPECT_EQ(TextOf(dir / "log.txt").find("Status: Request complete: ") != std::string::npos, row.bSends)
        << TextOf(dir / "log.txt");
    std::string value;
    if (row.bSends) {
      // timing, page_view, ScreenView and end
      EXPECT_TRUE(fbtest::WaitUntil([&] { return std::filesystem::exists(server.Out() / "request-4.txt"); }));
      EXPECT_TRUE(ReadMaker("ClientGuid", value));
      EXPECT_TRUE(ReadMaker("SessionCount", value) && value == "1");
    } else {
      // rfind() with position 0 looks at the beginning of the name only, so other files in the
      // folder do not matter.
      for (const auto& entry : std::filesystem::directory_iterator(server.Out()))
        EXPECT_EQ(entry.path().filename().string().rfind("request-", 0), std::string::npos) << entry.path();
      EXPECT_FALSE(ReadMaker("ClientGuid", value));
      EXPECT_FALSE(ReadMaker("SessionCount", value));
    }
  }
}

}  // namespace
