#pragma once
// The web-analytics client of both programs: turns the few usage events into hits of the
// collection protocol (an HTTPS POST of "/g/collect?" and a query, empty body), sent and
// forgotten. It keeps the session's state (id, hit counter, engagement clock, first-visit flag,
// current page) and user properties that ride on every hit. One per process; its destructor
// sends the session's "end" hit.

#include <cstdint>
#include <map>
#include <string>

#include "Reporting/AnalyticsTransport.h"

class GoogleAnalytics4 {
public:
  // Starts a session: draws the session id (rand) and starts the engagement clock.
  GoogleAnalytics4(int32_t nSessionCount, bool bFirstVisit, const std::string& clientId);
  // Sends "end".
  virtual ~GoogleAnalytics4();
  GoogleAnalytics4(const GoogleAnalytics4&) = delete;
  GoogleAnalytics4& operator=(const GoogleAnalytics4&) = delete;

  // The app name, also as user property "app_name"; rebuilds the header block.
  void SetAppName(const std::string& name);
  // The app version, also as user property "app_version"; rebuilds the header block.
  void SetAppVersion(const std::string& version);
  // Appends "&sr=" and the resolution ("1920x1080") to the fixed query.
  void SetScreenResolution(const std::string& resolution);
  // Appends "&ul=" and the language tag to the fixed query.
  void SetLanguage(const std::string& language);
  // Inserts or replaces a user property.
  void SetUserProperty(const std::string& name, const std::string& value);
  // An event without parameters; "supportSession" goes out as "page_view" (the keep-alive).
  void SendEvent(const std::string& name);
  // "page_view" and then "ScreenView", both with page_location and page_title = name.
  void SendScreenView(const std::string& name);
  // The event "timing" with "value" = milliseconds.
  void SendTiming(int32_t nMilliseconds);

private:
  using Params = std::map<std::string, std::string>;
  void SendHit(const std::string& eventName, Params params);
  void UpdateHeaders();
  // The system's browser agent, else fallback.
  static std::string GetUserAgent(const std::string& fallback);

  AnalyticsTransport* m_pTransport;  // never released: its handles live as long as the process
  std::string m_strClientId;
  std::string m_strFixedQuery;
  std::string m_strScreenResolution;
  std::string m_strLanguage;
  std::string m_strAppVersion;
  std::string m_strAppName = "undefined";
  uint32_t m_dwLastEngagement;  // timeGetTime of the latest hit, ms
  std::string m_strCurrentPage;
  int32_t m_nSessionCount;
  int32_t m_nSessionId;
  int32_t m_nHitCounter = 0;
  bool m_bFirstVisit;
  std::map<std::string, std::string> m_userProperties;
};

// Copies ASCII letters, digits and "-._~"; every other byte becomes "%" and two upper-case
// hexadecimal digits.
std::string UrlEncode(const std::string& text);
