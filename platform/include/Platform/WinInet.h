#pragma once
// The Internet library's HTTP client on libcurl: sessions, connections to one host and requests,
// always asynchronous. Requests run on one worker thread; HttpSendRequestA hands the request over
// and fails with ERROR_IO_PENDING, and the worker reports INTERNET_STATUS_REQUEST_COMPLETE to the
// session's status callback with the request's context. HTTP/1.1; certificates and host names
// are always checked; no cookies are kept. At process exit requests still in flight and callbacks
// still running get a short bounded wait; requests are then dropped: no callback comes after that,
// also for a request sent during static destruction (that send waits the same bound itself).

#include "Platform/Errors.h"
#include "Platform/Types.h"

using HINTERNET = void*;
using LPHINTERNET = HINTERNET*;
using INTERNET_PORT = WORD;

using INTERNET_STATUS_CALLBACK = void(CALLBACK*)(HINTERNET hInternet, DWORD_PTR dwContext, DWORD dwInternetStatus,
                                                  LPVOID lpvStatusInformation, DWORD dwStatusInformationLength);
#define INTERNET_INVALID_STATUS_CALLBACK (reinterpret_cast<INTERNET_STATUS_CALLBACK>(-1L))

#define INTERNET_OPEN_TYPE_PRECONFIG 0
#define INTERNET_OPEN_TYPE_DIRECT 1
#define INTERNET_OPEN_TYPE_PROXY 3

#define INTERNET_DEFAULT_HTTP_PORT 80
#define INTERNET_DEFAULT_HTTPS_PORT 443
#define INTERNET_SERVICE_HTTP 3

#define INTERNET_FLAG_RELOAD 0x80000000u
#define INTERNET_FLAG_ASYNC 0x10000000u
#define INTERNET_FLAG_SECURE 0x00800000u
#define INTERNET_FLAG_KEEP_CONNECTION 0x00400000u
#define INTERNET_FLAG_NO_COOKIES 0x00080000u

#define INTERNET_STATUS_REQUEST_COMPLETE 100
#define INTERNET_STATUS_COOKIE_HISTORY 327

#define ERROR_INTERNET_TIMEOUT 12002L
#define ERROR_INTERNET_INTERNAL_ERROR 12004L
#define ERROR_INTERNET_INVALID_URL 12005L
#define ERROR_INTERNET_NAME_NOT_RESOLVED 12007L
#define ERROR_INTERNET_SHUTDOWN 12012L
#define ERROR_INTERNET_INCORRECT_HANDLE_TYPE 12018L
#define ERROR_INTERNET_CANNOT_CONNECT 12029L
#define ERROR_INTERNET_CONNECTION_ABORTED 12030L
#define ERROR_INTERNET_CONNECTION_RESET 12031L
#define ERROR_INTERNET_SEC_CERT_CN_INVALID 12038L
#define ERROR_INTERNET_INVALID_CA 12045L
#define ERROR_INTERNET_SEC_CERT_ERRORS 12055L

// What INTERNET_STATUS_REQUEST_COMPLETE carries: TRUE/FALSE and the error of a failed request.
struct INTERNET_ASYNC_RESULT {
  DWORD_PTR dwResult;
  DWORD dwError;
};
// What INTERNET_STATUS_COOKIE_HISTORY carries (never reported: no cookies are kept).
struct InternetCookieHistory {
  BOOL fAccepted;
  BOOL fLeashed;
  BOOL fDowngraded;
  BOOL fRejected;
};

// A session under the agent's name. Access type 0 takes the environment's proxy (http_proxy,
// https_proxy, no_proxy), 1 none, 3 the named proxy. Null with ERROR_INVALID_PARAMETER for
// another type.
HINTERNET InternetOpenA(LPCSTR lpszAgent, DWORD dwAccessType, LPCSTR lpszProxy, LPCSTR lpszProxyBypass, DWORD dwFlags);
// Sets the status callback of a session (connections and requests use their session's); the
// previous one, or INTERNET_INVALID_STATUS_CALLBACK for a handle that is no session.
INTERNET_STATUS_CALLBACK InternetSetStatusCallbackA(HINTERNET hInternet, INTERNET_STATUS_CALLBACK lpfnInternetCallback);
#define InternetSetStatusCallback InternetSetStatusCallbackA
// A connection of the session to the server and port (HTTP only; nothing goes out yet).
HINTERNET InternetConnectA(HINTERNET hInternet, LPCSTR lpszServerName, INTERNET_PORT nServerPort, LPCSTR lpszUserName,
                           LPCSTR lpszPassword, DWORD dwService, DWORD dwFlags, DWORD_PTR dwContext);
// A request on the connection for the object name (path and query), HTTPS with
// INTERNET_FLAG_SECURE; the referrer becomes the Referer header, the accept types the Accept
// header (none when the list is empty or null).
HINTERNET HttpOpenRequestA(HINTERNET hConnect, LPCSTR lpszVerb, LPCSTR lpszObjectName, LPCSTR lpszVersion,
                           LPCSTR lpszReferrer, LPCSTR* lplpszAcceptTypes, DWORD dwFlags, DWORD_PTR dwContext);
// Hands the request to the worker with the header lines (each line one header, replacing
// libcurl's own of that name; length -1: up to the zero) and the body. Always FALSE: with
// ERROR_IO_PENDING when handed over (completion comes to the callback), ERROR_INTERNET_*
// otherwise. A request is sent once.
BOOL HttpSendRequestA(HINTERNET hRequest, LPCSTR lpszHeaders, DWORD dwHeadersLength, LPVOID lpOptional,
                      DWORD dwOptionalLength);
// Closes a handle; a request still in flight is dropped without a callback. FALSE with
// ERROR_INVALID_HANDLE for an unknown handle.
BOOL InternetCloseHandle(HINTERNET hInternet);
