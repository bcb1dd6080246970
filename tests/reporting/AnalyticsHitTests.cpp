// Analytics hits byte for byte, as the Internet layer's recording mode receives them: the query
// of every event the programs send, the header block, and what the request is made of.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "Platform/CRT.h"
#include "Platform/WinInet.h"
#include "Platform/WinInetTesting.h"
#include "Reporting/GoogleAnalytics4.h"
#include "Waiting.h"

namespace {

// Whole request objects are compared with strings written out in full, so a changed order, a
// missing key or different escaping fails a row. The fixture starts the recording, and Seed()
// foretells the client's random numbers, so the client has to be built after it. The tests then
// drive a client, Objects() hands back what was recorded, and the destructor adds the closing hit.
// A second test looks at the headers and other request fields, a third at the escaping alone.
const std::string kHead = "/g/collect?v=2&tid=G-XK4RWM3J7P&cid=";

// The engagement time follows the wall clock: its digits become "E".
std::string Normalized(const std::string& object) {
  // At least one digit must follow the key, so a hit without "_et" still differs from one that has
  // it.
  return std::regex_replace(object, std::regex("&_et=[0-9]+"), "&_et=E");
}

std::vector<std::string> Objects() {
  std::vector<std::string> out;
  for (const auto& r : platform::RecordedInternetRequests()) out.push_back(Normalized(r.object));
  return out;
}

class AnalyticsHits : public ::testing::Test {
protected:
  void SetUp() override { platform::RecordInternetRequests(true); }
  void TearDown() override { platform::RecordInternetRequests(false); }

  // Draws what the client will draw after srand(seed): the session id, then one "_p" a hit.
  void Seed(unsigned seed, int nHits) {
    // These draws repeat the client's own in number and order: an id from 0 to 1000000000, then a
    // number for each hit. Another rand() in between would shift them.
    srand(seed);
    m_nSessionId = rand() % 1000000001;
    m_p.clear();
    for (int i = 0; i < nHits; ++i) m_p.push_back(std::to_string(rand()));
    // Back to the start of the sequence, so that the client gets the numbers just noted.
    srand(seed);
  }
  std::string P(int i) const { return m_p[static_cast<size_t>(i)]; }
  std::string Sid() const { return std::to_string(m_nSessionId); }

  int m_nSessionId = 0;
  std::vector<std::string> m_p;
};

TEST_F(AnalyticsHits, EveryEventOfASessionByteForByte) {
  // Seven numbers are drawn; the six hits below use P(0) to P(5).
  Seed(20261215, 7);
  {
    // The 5 comes back as "sct=5", true as "_fv=1" on the first hit, and the text as "cid".
    auto client = std::make_unique<GoogleAnalytics4>(5, true, "0A1B2C3D-0000-4000-8000-00000000ABCD");
    client->SetAppName("Fellbrook");
    client->SetAppVersion("1.0.0.abc");
    client->SetScreenResolution("1920x1080");
    client->SetLanguage("en");
    client->SetUserProperty("screen_count", "2");
    client->SetUserProperty("is_wallpaper", "False");
    client->SetUserProperty("empty", "");
    client->SetUserProperty("amp", "a&b=c\xE9 /");
    client->SetUserProperty("twice", "1");
    // The later value replaces the earlier one: a single "up.twice=second" is expected.
    client->SetUserProperty("twice", "second");

    const std::string fixed = kHead + "0A1B2C3D-0000-4000-8000-00000000ABCD&seg=1&sr=1920x1080&ul=en";
    // Properties come sorted by name, not in the order they were set, with the numeric "upn." key
    // after the "up." ones. An empty value keeps its key.
    const std::string up = "&up.amp=a%26b%3Dc%E9%20%2F&up.app_name=Fellbrook&up.app_version=1.0.0.abc&up.empty="
                           "&up.is_wallpaper=False&up.twice=second&upn.screen_count=2";
    const std::string page = "&dl=Fellbrook%2FScreensaver&dt=Fellbrook%2FScreensaver";
    // The rows share a client and build on each other: "_s" runs from 1 to 6 and P(i) goes with
    // hit i + 1, so they cannot be reordered. The row that destroys the client has to stay last.
    const struct {
      const char* what;
      std::function<void()> send;
      std::vector<std::string> hits;
    } rows[] = {
        {"first screen view: page_view without sid, _et or ep., then ScreenView",
         [&] { client->SendScreenView("Fellbrook/Screensaver"); },
         {fixed + "&_fv=1&_p=" + P(0) + "&_s=1&_ss=1" + page + "&en=page_view&sct=5" + up,
          fixed + "&_et=E&_p=" + P(1) + "&_s=2" + page +
              "&en=ScreenView&ep.page_location=Fellbrook%2FScreensaver&ep.page_title=Fellbrook%2FScreensaver&sct=5&sid=" +
              Sid() + up}},
        {"timing: a number parameter under epn.", [&] { client->SendTiming(1234); },
         {fixed + "&_et=E&_p=" + P(2) + "&_s=3" + page + "&en=timing&epn.value=1234&sct=5&sid=" + Sid() + up}},
        {"keep-alive: page_view with the last page and no parameters", [&] { client->SendEvent("supportSession"); },
         {fixed + "&_p=" + P(3) + "&_s=4" + page + "&en=page_view&sct=5" + up}},
        {"the web-site button", [&] { client->SendEvent("VisitWebsiteClicked"); },
         {fixed + "&_et=E&_p=" + P(4) + "&_s=5" + page + "&en=VisitWebsiteClicked&sct=5&sid=" + Sid() + up}},
        {"end, from the destructor", [&] { client.reset(); },
         {fixed + "&_et=E&_p=" + P(5) + "&_s=6" + page + "&en=end&sct=5&sid=" + Sid() + up}},
    };
    for (const auto& row : rows) {
      SCOPED_TRACE(row.what);
      // Starting the recording again drops the hits of the row before.
      platform::RecordInternetRequests(true);
      row.send();
      EXPECT_EQ(Objects(), row.hits);
    }
  }

  // A later run: no "_fv"; a first hit before any page carries no "dl"/"dt"; the stored id and
  // the texts of the fixed query cannot add keys.
  Seed(7, 2);
  platform::RecordInternetRequests(true);
  {
    GoogleAnalytics4 client(2, false, "x&uid=evil");
    client.SetScreenResolution("1&x=2");
    client.SetLanguage("de");
    // Zero is still sent, as "epn.value=0".
    client.SendTiming(0);
  }
  const std::string fixed = kHead + "x%26uid%3Devil&seg=1&sr=1%26x%3D2&ul=de";
  EXPECT_EQ(Objects(), (std::vector<std::string>{
                           fixed + "&_et=E&_p=" + P(0) + "&_s=1&_ss=1&en=timing&epn.value=0&sct=2&sid=" + Sid(),
                           fixed + "&_et=E&_p=" + P(1) + "&_s=2&en=end&sct=2&sid=" + Sid()}));
}

TEST_F(AnalyticsHits, RequestIsAnHttpsPostWithTheHeaderBlock) {
  {
    GoogleAnalytics4 client(1, false, "ID");
    client.SendEvent("before");
    client.SetAppName("Fellbrook");
    client.SetAppVersion("2.5.0.h");
    client.SendEvent("after");
  }
  const auto records = platform::RecordedInternetRequests();
  // Two events and the "end" of the destructor; the indexes below rely on it.
  ASSERT_EQ(records.size(), 3u);
  const std::string full =
      "User-Agent: Fellbrook/2.5.0.h\nContent-Length: 0\nContent-Type: text/plain; charset=utf-8\n"
      "Origin: https://quillmere.example\nsec-fetch-site: cross-site\nsec-fetch-mode: no-cors\n"
      "sec-fetch-dest: empty\nConnection: close\n";
  // This hit went out before name and version were set, hence the short block.
  EXPECT_EQ(records[0].headers, "Accept-Encoding:gzip, deflate\nContent-Type: text/plain; charset=UTF-8");
  EXPECT_EQ(records[1].headers, full);
  EXPECT_EQ(records[2].headers, full);
  for (const auto& r : records) {
    // The session was opened by the first hit, with the agent known then.
    EXPECT_EQ(r.agent, "/");
    EXPECT_EQ(r.verb, "POST");
    EXPECT_EQ(r.referrer, "Application");
    EXPECT_EQ(r.url, "https://analytics.quillmere.example:443" + r.object);
    EXPECT_EQ(r.flags, INTERNET_FLAG_RELOAD | INTERNET_FLAG_KEEP_CONNECTION | INTERNET_FLAG_NO_COOKIES |
                           INTERNET_FLAG_SECURE);
    // The data travels in the query, which matches "Content-Length: 0".
    EXPECT_EQ(r.bodyLength, 0u);
  }
}

TEST(UrlEncode, KeepsUnreservedBytesAndEscapesTheRest) {
  EXPECT_EQ(UrlEncode("Az09-._~"), "Az09-._~");
  // Escaping works on bytes, with two uppercase digits for each: 0x01 becomes "%01".
  EXPECT_EQ(UrlEncode("a b/c&d=e\xE9\x01"), "a%20b%2Fc%26d%3De%E9%01");
  EXPECT_EQ(UrlEncode(""), "");
}

}  // namespace
