#pragma once
// One analytics hit as an asynchronous HTTPS POST, sent and forgotten. One Internet session and
// one connection live for the process; every hit opens a new request, which the Internet
// library's status callback closes and frees when it completes.

#include <string>

#include "Platform/WinInet.h"

class AnalyticsTransport {
public:
  // bSecure: HTTPS on port 443, else HTTP on 80; pszHost null means "localhost".
  AnalyticsTransport(bool bSecure, const char* pszHost, const std::string& headers, const std::string& userAgent);
  // Leaves the handles open: requests in flight still complete.
  ~AnalyticsTransport();
  AnalyticsTransport(const AnalyticsTransport&) = delete;
  AnalyticsTransport& operator=(const AnalyticsTransport&) = delete;

  // Starts a POST of the object name (path and query) with an empty body. True only when the
  // request was sent before the call returned; false when it is in flight or failed.
  bool Send(const char* pszPath);
  // Replaces the header block of later requests.
  void SetHeaders(const std::string& headers);
  // The system error code of the latest failure (ERROR_IO_PENDING after a send in flight).
  DWORD GetLastErrorCode() const { return m_dwLastError; }

private:
  HINTERNET m_hSession = nullptr;
  HINTERNET m_hConnection = nullptr;
  HINTERNET m_hLastRequest = nullptr;
  DWORD m_dwLastError = 0;
  bool m_bSecure;
  std::string m_strHost;  // empty: "localhost"
  std::string m_strHeaders;
  std::string m_strUserAgent;  // used when the session is opened
};

// The status callback installed on the session: closes and frees a completed request's record.
void CALLBACK OnInternetStatus(HINTERNET hInternet, DWORD_PTR dwContext, DWORD dwInternetStatus,
                               LPVOID lpvStatusInformation, DWORD dwStatusInformationLength);
