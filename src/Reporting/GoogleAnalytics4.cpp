/*
 * Turns usage events into collection requests whose whole content sits in the query string. The
 * setters prepare what rides on later hits: the fixed query, the user properties and the header
 * block. The send methods all funnel into SendHit, which adds the session's counters and clock,
 * encodes the values and hands the path to the transport. SendHit changes that state without a
 * lock, so calls must not overlap. Set name, version, resolution and language before the first
 * event, or that hit goes out without them.
 */
#include "Reporting/GoogleAnalytics4.h"

#include "Platform/CRT.h"
#include "Platform/Time.h"
#include "Platform/UrlMon.h"
#include "Reporting/MakerAddresses.h"

namespace {

// Decides whether a value is marked as a number: "250" is, while an empty text, "-5" and "1.5" are
// sent as text.
bool IsDigitRun(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

std::string UrlEncode(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  // Unsigned, so bytes from 0x80 up still give table indexes 0 to 15: 0xE9 becomes "%E9".
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

GoogleAnalytics4::GoogleAnalytics4(int32_t nSessionCount, bool bFirstVisit, const std::string& clientId)
    : m_pTransport(nullptr),
      m_strClientId(clientId),
      // The stored id is not checked: encoded, it cannot add keys to the query.
      m_strFixedQuery("v=2&tid=G-XK4RWM3J7P&cid=" + UrlEncode(clientId) + "&seg=1"),
      m_dwLastEngagement(timeGetTime()),
      m_nSessionCount(nSessionCount),
      m_nSessionId(rand() % 1000000001),
      m_bFirstVisit(bFirstVisit) {
  // Name and version are not known yet: the fallback agent is "/".
  m_pTransport = new AnalyticsTransport(true, kAnalyticsHost,
                                        "Accept-Encoding:gzip, deflate\nContent-Type: text/plain; charset=UTF-8",
                                        GetUserAgent("/"));
}

// The body runs before the members are destroyed, so the last hit still has the query and the user
// properties; the transport is left alive for it to complete.
GoogleAnalytics4::~GoogleAnalytics4() { SendEvent("end"); }

std::string GoogleAnalytics4::GetUserAgent(const std::string& fallback) {
  char agent[1024] = {};
  DWORD size = sizeof agent;
  if (ObtainUserAgentString(0, agent, &size) == S_OK) return agent;
  return fallback;
}

void GoogleAnalytics4::UpdateHeaders() {
  const std::string block = "User-Agent: " + GetUserAgent(m_strAppName + "/" + m_strAppVersion) +
                            "\n"
                            "Content-Length: 0\n"
                            "Content-Type: text/plain; charset=utf-8\n"
                            "Origin: " +
                            std::string(kWebOrigin) +
                            "\n"
                            "sec-fetch-site: cross-site\n"
                            "sec-fetch-mode: no-cors\n"
                            "sec-fetch-dest: empty\n"
                            "Connection: close\n";
  m_pTransport->SetHeaders(block);
}

void GoogleAnalytics4::SetAppName(const std::string& name) {
  m_strAppName = name;
  SetUserProperty("app_name", name);
  UpdateHeaders();
}

void GoogleAnalytics4::SetAppVersion(const std::string& version) {
  m_strAppVersion = version;
  SetUserProperty("app_version", version);
  UpdateHeaders();
}

void GoogleAnalytics4::SetScreenResolution(const std::string& resolution) {
  m_strScreenResolution = resolution;
  // Appended, not replaced: call this once, or the query carries the key twice.
  m_strFixedQuery += "&sr=" + UrlEncode(resolution);
}

void GoogleAnalytics4::SetLanguage(const std::string& language) {
  m_strLanguage = language;
  m_strFixedQuery += "&ul=" + UrlEncode(language);
}

void GoogleAnalytics4::SetUserProperty(const std::string& name, const std::string& value) {
  m_userProperties[name] = value;
}

void GoogleAnalytics4::SendEvent(const std::string& name) {
  SendHit(name == "supportSession" ? "page_view" : name, {});
}

void GoogleAnalytics4::SendScreenView(const std::string& name) {
  // page_view goes first because it sets the current page, which ScreenView and later hits then
  // carry.
  SendHit("page_view", {{"page_location", name}, {"page_title", name}});
  SendHit("ScreenView", {{"page_location", name}, {"page_title", name}});
}

void GoogleAnalytics4::SendTiming(int32_t nMilliseconds) { SendHit("timing", {{"value", std::to_string(nMilliseconds)}}); }

void GoogleAnalytics4::SendHit(const std::string& eventName, Params params) {
  std::string query = m_strFixedQuery;
  const uint32_t dwNow = timeGetTime();
  params["session_id"] = std::to_string(m_nSessionId);
  // Unsigned subtraction survives the clock's wrap at 2^32 ms: from 4294967290 to 10 gives 16.
  params["engagement_time_msec"] = std::to_string(static_cast<uint32_t>(dwNow - m_dwLastEngagement));
  m_dwLastEngagement = dwNow;

  std::map<std::string, std::string> keys;
  if (m_bFirstVisit) {
    keys["_fv"] = "1";
    m_bFirstVisit = false;
  }
  // The session's first hit finds the counter at 0 and carries this mark; it is numbered 1, the
  // next one 2.
  if (m_nHitCounter == 0) {
    keys["_ss"] = "1";
    m_nHitCounter = 1;
  } else {
    ++m_nHitCounter;
  }
  keys["sct"] = std::to_string(m_nSessionCount);
  keys["_s"] = std::to_string(m_nHitCounter);
  keys["_p"] = std::to_string(rand());
  keys["en"] = eventName;
  if (eventName == "page_view") {
    auto it = params.find("page_location");
    // A page_view without a location, such as the keep-alive, leaves the current page as it was.
    if (it != params.end()) m_strCurrentPage = it->second;
  } else {
    for (const auto& [name, value] : params) {
      if (name == "engagement_time_msec")
        keys["_et"] = value;
      else if (name == "session_id")
        keys["sid"] = value;
      else if (name == "debug_mode")
        keys["_dbg"] = "1";
      else
        keys[(IsDigitRun(value) ? "epn." : "ep.") + name] = value;
    }
  }
  if (!m_strCurrentPage.empty()) {
    keys["dl"] = m_strCurrentPage;
    keys["dt"] = m_strCurrentPage;
  }
  for (const auto& [name, value] : m_userProperties) keys[(IsDigitRun(value) ? "upn." : "up.") + name] = value;
  // Only the values are encoded, so the names of parameters and user properties must already be
  // fit for a URL.
  for (const auto& [key, value] : keys) query += "&" + key + "=" + UrlEncode(value);
  m_pTransport->Send(("/g/collect?" + query).c_str());
}
