#include "Reporting/AnalyticsTransport.h"

#include "Utils/Log.h"

namespace {

// One request in flight: freed by OnInternetStatus, or by Send when the request never started.
struct RequestRecord {
  HINTERNET hRequest = nullptr;
  char* pszBody = nullptr;  // the empty body
};

void ReleaseRecord(RequestRecord* pRecord) {
  delete[] pRecord->pszBody;
  delete pRecord;
}

}  // namespace

AnalyticsTransport::AnalyticsTransport(bool bSecure, const char* pszHost, const std::string& headers,
                                       const std::string& userAgent)
    : m_bSecure(bSecure), m_strHost(pszHost ? pszHost : ""), m_strHeaders(headers), m_strUserAgent(userAgent) {
  // Completions write to the log until the Internet layer's exit, which the first send sets up:
  // a log made before it is destroyed after it.
  GetMainLog();
}

AnalyticsTransport::~AnalyticsTransport() = default;

void AnalyticsTransport::SetHeaders(const std::string& headers) { m_strHeaders = headers; }

bool AnalyticsTransport::Send(const char* pszPath) {
  if (!m_hSession) {
    m_hSession = InternetOpenA(m_strUserAgent.c_str(), INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, INTERNET_FLAG_ASYNC);
    if (!m_hSession) {
      m_dwLastError = GetLastError();
      return false;
    }
  }
  InternetSetStatusCallbackA(m_hSession, OnInternetStatus);
  if (!m_hConnection) {
    m_hConnection = InternetConnectA(m_hSession, m_strHost.empty() ? "localhost" : m_strHost.c_str(),
                                     m_bSecure ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT, nullptr,
                                     nullptr, INTERNET_SERVICE_HTTP, 0, reinterpret_cast<DWORD_PTR>(this));
    if (!m_hConnection) {
      m_dwLastError = GetLastError();
      return false;
    }
  }
  auto* pRecord = new RequestRecord;
  pRecord->pszBody = new char[1]{};
  LPCSTR acceptTypes[] = {nullptr};
  DWORD dwFlags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_KEEP_CONNECTION | INTERNET_FLAG_NO_COOKIES;
  if (m_bSecure) dwFlags |= INTERNET_FLAG_SECURE;
  pRecord->hRequest = HttpOpenRequestA(m_hConnection, "POST", pszPath, nullptr, "Application", acceptTypes, dwFlags,
                                       reinterpret_cast<DWORD_PTR>(pRecord));
  m_hLastRequest = pRecord->hRequest;
  if (!pRecord->hRequest) {
    m_dwLastError = GetLastError();
    ReleaseRecord(pRecord);
    return false;
  }
  if (!HttpSendRequestA(pRecord->hRequest, m_strHeaders.c_str(), static_cast<DWORD>(-1), pRecord->pszBody, 0)) {
    m_dwLastError = GetLastError();
    if (m_dwLastError == ERROR_IO_PENDING) return false;
    InternetCloseHandle(pRecord->hRequest);
    m_hLastRequest = nullptr;
    ReleaseRecord(pRecord);
    return false;
  }
  // Sent within the call: no completion notice is relied on for it.
  InternetCloseHandle(pRecord->hRequest);
  ReleaseRecord(pRecord);
  return true;
}

void CALLBACK OnInternetStatus(HINTERNET, DWORD_PTR dwContext, DWORD dwInternetStatus, LPVOID lpvStatusInformation,
                               DWORD) {
  if (dwInternetStatus == INTERNET_STATUS_REQUEST_COMPLETE) {
    auto* pRecord = reinterpret_cast<RequestRecord*>(dwContext);
    InternetCloseHandle(pRecord->hRequest);
    // In the log, not on standard output: a screensaver daemon may show a hack's output on screen.
    CLog::Print(GetMainLog(), "Status: Request complete: %s\n", pRecord->pszBody);
    ReleaseRecord(pRecord);
  } else if (dwInternetStatus == INTERNET_STATUS_COOKIE_HISTORY && lpvStatusInformation) {
    const auto* pHistory = static_cast<const InternetCookieHistory*>(lpvStatusInformation);
    if (pHistory->fAccepted) CLog::Print(GetMainLog(), "Cookie Accepted\n");
    if (pHistory->fLeashed) CLog::Print(GetMainLog(), "Cookie Leashed\n");
    if (pHistory->fDowngraded) CLog::Print(GetMainLog(), "Cookie Downgraded\n");
    if (pHistory->fRejected) CLog::Print(GetMainLog(), "Cookie Rejected\n");
  }
}
