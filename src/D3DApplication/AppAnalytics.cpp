/*
 * Starts the application's analytics reporting and keeps it going. StartAnalytics creates the
 * reporter, fills in the application and user properties, and only then sends a timing and the
 * first screen view. AnalyticsKeepAlive later sends a further hit once enough time has passed
 * since the last one. It relies on the reporter, view name and hit time that StartAnalytics stored
 * and doesn't test the reporter for null, so it may run only after a start that got a client id.
 */
#include <algorithm>
#include <cstdio>
#include <string>

#include "D3DApplication/d3dapp.h"
#include "Platform/Win32.h"
#include "Reporting/AnalyticsIds.h"
#include "Reporting/AnalyticsProperties.h"
#include "Reporting/GoogleAnalytics4.h"

void CD3DApplication::StartAnalytics() {
  const std::string buildHash = GetBuildHash();
  std::string productName = GetProductName();
  std::replace(productName.begin(), productName.end(), ' ', '_');
  const std::string version = GetVersion();

  bool bNew = false;
  const std::string clientId = GetClientGuid(bNew);
  // Without a client id no reporter is made, and the session count isn't advanced either.
  if (clientId.empty()) return;
  const int32_t nSessionCount = NextSessionCount();
  m_pAnalytics = std::make_shared<GoogleAnalytics4>(nSessionCount, bNew, clientId);

  m_pAnalytics->SetAppName(productName);
  // Only the part after the last underscore is used: version "1.2" with hash "main_ab12" gives
  // "1.2.ab12". A hash without an underscore is appended whole.
  const size_t underscore = buildHash.rfind('_');
  m_pAnalytics->SetAppVersion(version + "." +
                              (underscore == std::string::npos ? buildHash : buildHash.substr(underscore + 1)));
  char text[64];
  std::snprintf(text, sizeof text, "%ux%u", m_presentParams.BackBufferWidth, m_presentParams.BackBufferHeight);
  m_pAnalytics->SetScreenResolution(text);
  m_pAnalytics->SetLanguage(GetLanguage());
  m_pAnalytics->SetUserProperty("language", GetLanguage());
  std::string property;
  if (OsVersionText(property)) m_pAnalytics->SetUserProperty("os_version", property);
  m_pAnalytics->SetUserProperty("is_wallpaper", m_bWallpaperMode ? "True" : "False");
  std::snprintf(text, sizeof text, "%u", static_cast<unsigned>(m_dwNumMonitors));
  m_pAnalytics->SetUserProperty("screen_count", text);
  // The first monitor's property has no number and the second is "screen_size2".
  for (DWORD i = 0; i < m_dwNumMonitors; ++i) {
    char name[32];
    if (i == 0)
      std::snprintf(name, sizeof name, "screen_size");
    else
      std::snprintf(name, sizeof name, "screen_size%i", static_cast<int>(i + 1));
    // Sizes are differences, since a monitor's left edge needn't be 0: 1920 to 3200 is 1280 wide.
    const RECT& rc = m_monitors[i].rcScreen;
    std::snprintf(text, sizeof text, "%ix%i", static_cast<int>(rc.right - rc.left), static_cast<int>(rc.bottom - rc.top));
    m_pAnalytics->SetUserProperty(name, text);
  }
  if (CountryText(property)) m_pAnalytics->SetUserProperty("country", property);
  if (OsLanguageText(property)) m_pAnalytics->SetUserProperty("os_language", property);

  m_strScreenViewName = productName + "/" + (m_bWallpaperMode ? "Wallpaper" : "Screensaver");
  m_pAnalytics->SendTiming(static_cast<int32_t>(m_pAppTimer->GetTime() * 1000.0));
  m_pAnalytics->SendScreenView(m_strScreenViewName);
  m_fLastAnalyticsHit = static_cast<float>(m_pAppTimer->GetTime());
}

// Up to 300 since the last hit nothing is sent, above that an event, and above 1800 the screen
// view again. Either hit restarts the count, so calling this often is harmless.
void CD3DApplication::AnalyticsKeepAlive() {
  const float fNow = static_cast<float>(m_pAppTimer->GetTime());
  const float fElapsed = fNow - m_fLastAnalyticsHit;
  if (fElapsed <= 300.0f) return;
  if (fElapsed > 1800.0f)
    m_pAnalytics->SendScreenView(m_strScreenViewName);
  else
    m_pAnalytics->SendEvent("supportSession");
  m_fLastAnalyticsHit = fNow;
}
