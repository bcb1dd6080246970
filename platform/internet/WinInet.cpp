/*
 * Implements the asynchronous HTTP calls of WinINet on libcurl. A session, a connection and a
 * request are opened in that order, each from the handle before it, and live in one locked table
 * keyed by their address. HttpOpenRequestA prepares a libcurl easy handle, HttpSendRequestA queues
 * the request, and a single detached worker thread runs the transfers on one multi handle. The
 * result reaches the caller through the session's status callback, on the worker's thread;
 * response bodies are dropped. In recording mode requests are noted and completed without touching
 * the network.
 */
#include "Platform/WinInet.h"

#include <condition_variable>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "Platform/Curl.h"
#include "Platform/UrlMon.h"
#include "Platform/WinInetTesting.h"

namespace platform {

namespace {

// How long requests in flight may hold up the end of the process.
constexpr auto kExitWait = std::chrono::milliseconds(1500);
constexpr long kConnectTimeoutMs = 10000;
// Covers the whole transfer, the connecting included, so a slow connect leaves less time for the
// rest.
constexpr long kTransferTimeoutMs = 30000;

struct Handle {
  // Find checks this tag before its static cast, so it must match the derived type.
  enum Kind { Session, Connection, Request } kind;
  explicit Handle(Kind k) : kind(k) {}
  virtual ~Handle() = default;
};

struct SessionHandle : Handle {
  SessionHandle() : Handle(Session) {}
  std::string agent;
  DWORD accessType = INTERNET_OPEN_TYPE_PRECONFIG;
  std::string proxy;
  INTERNET_STATUS_CALLBACK callback = nullptr;  // guarded by the table's lock
};

struct ConnectionHandle : Handle {
  ConnectionHandle() : Handle(Connection) {}
  // Keeps the session's agent, proxy and callback alive after the caller closes the session
  // handle.
  std::shared_ptr<SessionHandle> session;
  std::string host;
  // 0 means the scheme's default, chosen in HttpOpenRequestA once the secure flag is known.
  INTERNET_PORT port = 0;
};

struct RequestHandle : Handle {
  RequestHandle() : Handle(Request) {}
  ~RequestHandle() override {
    // The easy handle goes first: libcurl holds plain pointers to both lists and to the body,
    // which must outlive it.
    if (easy) curl_easy_cleanup(easy);
    curl_slist_free_all(headerList);
    curl_slist_free_all(routeList);
  }
  std::shared_ptr<SessionHandle> session;
  std::string url, object, verb, referrer, accept;
  DWORD flags = 0;
  DWORD_PTR context = 0;
  // Read by libcurl in place, so it must not change while the transfer runs.
  std::string body;
  CURL* easy = nullptr;
  curl_slist* headerList = nullptr;
  curl_slist* routeList = nullptr;
  bool sent = false;
  // Copied from the recording mode at the time of sending; the worker then completes the request
  // without a transfer.
  bool recorded = false;
  bool done = false;
};

// Codes without a close WinINet counterpart end up as the internal error.
DWORD ErrorOfCurl(CURLcode code) {
  switch (code) {
    case CURLE_OK: return ERROR_SUCCESS;
    case CURLE_OPERATION_TIMEDOUT: return ERROR_INTERNET_TIMEOUT;
    case CURLE_URL_MALFORMAT: return ERROR_INTERNET_INVALID_URL;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return ERROR_INTERNET_NAME_NOT_RESOLVED;
    case CURLE_COULDNT_CONNECT: return ERROR_INTERNET_CANNOT_CONNECT;
    case CURLE_PEER_FAILED_VERIFICATION: return ERROR_INTERNET_SEC_CERT_ERRORS;
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CONNECT_ERROR: return ERROR_INTERNET_INVALID_CA;
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR: return ERROR_INTERNET_CONNECTION_RESET;
    default: return ERROR_INTERNET_INTERNAL_ERROR;
  }
}

// The handle table and the worker thread with its multi handle. Made on first use and never
// destroyed: the worker may still run while the process's statics are destroyed.
class Internet {
public:
  static Internet& Get() {
    static Internet* const instance = new Internet;
    return *instance;
  }

  HINTERNET Add(std::shared_ptr<Handle> handle) {
    std::lock_guard lock(m_mutex);
    // The address is read before the move empties the pointer. It stays unique while the table
    // holds the object, since the memory cannot be reused.
    HINTERNET h = handle.get();
    m_handles[h] = std::move(handle);
    return h;
  }

  template <class T>
  std::shared_ptr<T> Find(HINTERNET h, Handle::Kind kind) {
    // The result shares ownership, so a Close on another thread cannot free the object while the
    // caller still uses it. Unknown handles and those of another kind both give null.
    std::lock_guard lock(m_mutex);
    auto it = m_handles.find(h);
    if (it == m_handles.end() || it->second->kind != kind) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

  INTERNET_STATUS_CALLBACK SetCallback(HINTERNET h, INTERNET_STATUS_CALLBACK callback) {
    std::lock_guard lock(m_mutex);
    auto it = m_handles.find(h);
    if (it == m_handles.end() || it->second->kind != Handle::Session) return INTERNET_INVALID_STATUS_CALLBACK;
    auto& session = static_cast<SessionHandle&>(*it->second);
    INTERNET_STATUS_CALLBACK old = session.callback;
    // Finish reads the callback when a request completes, so a change also applies to requests
    // already in flight.
    session.callback = callback;
    return old;
  }

  bool Close(HINTERNET h) {
    // Declared outside the locked block: if this is the last reference, the destructor and its
    // libcurl cleanup run after the lock is released.
    std::shared_ptr<Handle> handle;
    {
      std::lock_guard lock(m_mutex);
      auto it = m_handles.find(h);
      if (it == m_handles.end()) return false;
      handle = std::move(it->second);
      m_handles.erase(it);
      if (handle->kind == Handle::Request) {
        auto request = std::static_pointer_cast<RequestHandle>(handle);
        if (request->sent && !request->done) {
          // Still in flight: the worker takes it out of the transfer and frees it, without a callback.
          m_closed.push_back(request);
          Wake();
        }
      }
    }
    return true;
  }

  void Record(bool bOn) {
    std::lock_guard lock(m_mutex);
    m_recording = bOn;
    // Cleared when switching off as well as on, so the records must be fetched before recording is
    // turned off.
    m_records.clear();
  }
  std::vector<RecordedInternetRequest> Records() {
    std::lock_guard lock(m_mutex);
    return m_records;
  }

  // Queues a prepared request; during the end of the process waits the exit bound for it.
  DWORD Submit(const std::shared_ptr<RequestHandle>& request, const RecordedInternetRequest& record) {
    std::unique_lock lock(m_mutex);
    // Tested and set under one lock, so of two sends of the same request only the first is queued.
    if (request->sent) return ERROR_INTERNET_INCORRECT_HANDLE_TYPE;
    request->sent = true;
    request->recorded = m_recording;
    if (m_recording) m_records.push_back(record);
    StartWorker();
    m_pending.push_back(request);
    Wake();
    if (m_exiting)
      m_changed.wait_for(lock, kExitWait, [&] { return request->done; });
    // Returned even when the request finished during the wait above; its outcome is told only
    // through the callback.
    return ERROR_IO_PENDING;
  }

private:
  Internet() = default;

  void Wake() {
    // This call may come from any thread. It ends the worker's poll, or makes the next one return
    // at once if the worker is not polling yet, so work queued in between is not left for the
    // timeout.
    if (m_multi) curl_multi_wakeup(m_multi);
  }

  // Called with the lock held.
  void StartWorker() {
    // A non-null multi handle also marks the worker as started. It is set before the thread begins
    // and not changed again, so the worker can use it without the lock.
    if (m_multi) return;
    InitCurl();
    m_multi = curl_multi_init();
    std::thread([this] { Work(); }).detach();
    // Registered after libcurl's initialisation, so it runs before anything libcurl set up at exit.
    std::atexit([] { Get().BeginExit(); });
  }

  void BeginExit() {
    std::unique_lock lock(m_mutex);
    // The wait releases the lock, which the worker needs to make progress. Callbacks are shut off
    // afterwards whether the work ended or the time ran out.
    m_changed.wait_for(lock, kExitWait,
                       [&] { return m_pending.empty() && m_running.empty() && m_nCallbacks == 0; });
    m_exiting = true;  // no callback from here on
  }

  // Each round takes in closed and new requests under the lock, then drives libcurl and reports
  // results without it. Apart from wakeups, only this thread touches the multi handle once it
  // runs.
  void Work() {
    for (;;) {
      std::vector<std::shared_ptr<RequestHandle>> finished;
      {
        std::lock_guard lock(m_mutex);
        // Closed requests are handled before pending ones, so one closed before the worker saw it
        // is dropped from the queue and never starts.
        for (auto& request : m_closed) {
          // The erase count tells whether the transfer was started; only then is there a handle to
          // take out of the multi handle.
          if (request->easy && m_running.erase(request->easy)) curl_multi_remove_handle(m_multi, request->easy);
          std::erase(m_pending, request);
          request->done = true;
        }
        m_closed.clear();
        for (auto& request : m_pending) {
          if (request->recorded || !request->easy) {
            finished.push_back(request);
          } else {
            m_running[request->easy] = request;
            curl_multi_add_handle(m_multi, request->easy);
          }
        }
        m_pending.clear();
      }
      // Finish takes the lock itself and calls out to user code, so it has to run after the locked
      // block.
      for (auto& request : finished) Finish(request, CURLE_OK);
      int nRunning = 0;
      curl_multi_perform(m_multi, &nRunning);
      int nLeft = 0;
      while (CURLMsg* message = curl_multi_info_read(m_multi, &nLeft)) {
        if (message->msg != CURLMSG_DONE) continue;
        std::shared_ptr<RequestHandle> request;
        {
          std::lock_guard lock(m_mutex);
          auto it = m_running.find(message->easy_handle);
          if (it == m_running.end()) continue;
          // This copy keeps the request alive once its entry is gone from the running map, even if
          // the caller closes the handle meanwhile.
          request = it->second;
          m_running.erase(it);
        }
        // Read now, because removing the handle makes the message invalid.
        const CURLcode result = message->data.result;
        curl_multi_remove_handle(m_multi, request->easy);
        Finish(request, result);
      }
      // Sleeps until a socket is ready, a libcurl timer is due or Wake is called, at most one
      // second.
      curl_multi_poll(m_multi, nullptr, 0, 1000, nullptr);
    }
  }

  void Finish(const std::shared_ptr<RequestHandle>& request, CURLcode result) {
    INTERNET_STATUS_CALLBACK callback = nullptr;
    bool bClosed = false;
    {
      std::lock_guard lock(m_mutex);
      request->done = true;
      // The request is still held here, so its address cannot have passed to a newer handle:
      // absence from the table means it was closed.
      bClosed = !m_handles.count(request.get());
      if (!m_exiting && !bClosed) {
        callback = request->session->callback;
        ++m_nCallbacks;
      }
    }
    m_changed.notify_all();
    if (!callback) return;
    // Success is 1 with ERROR_SUCCESS; a timeout is 0 with ERROR_INTERNET_TIMEOUT. An HTTP error
    // status such as 404 still counts as success, since the transfer itself completed. The struct
    // lives on this stack, so a callback must copy what it wants to keep.
    INTERNET_ASYNC_RESULT status{result == CURLE_OK ? 1u : 0u, ErrorOfCurl(result)};
    // Called without the lock, so the callback may itself send another request or close this one.
    callback(request.get(), request->context, INTERNET_STATUS_REQUEST_COMPLETE, &status, sizeof status);
    {
      std::lock_guard lock(m_mutex);
      --m_nCallbacks;
    }
    m_changed.notify_all();
  }

  std::mutex m_mutex;
  std::condition_variable m_changed;  // a request finished, or the worker took a closed one out
  std::unordered_map<HINTERNET, std::shared_ptr<Handle>> m_handles;
  std::vector<std::shared_ptr<RequestHandle>> m_pending;  // sent, not yet taken by the worker
  std::vector<std::shared_ptr<RequestHandle>> m_closed;   // closed while in flight
  // Keyed by easy handle because that is what libcurl's completion messages carry. Only the worker
  // changes it.
  std::map<CURL*, std::shared_ptr<RequestHandle>> m_running;
  CURLM* m_multi = nullptr;
  bool m_exiting = false;
  // Callbacks running: the exit waits for them, since what they touch may be destroyed after it.
  int m_nCallbacks = 0;
  bool m_recording = false;
  std::vector<RecordedInternetRequest> m_records;
};

// Returning the full size tells libcurl that the data was consumed; a smaller number would abort
// the transfer. Without a write function the body would go to standard output.
size_t DiscardBody(char*, size_t size, size_t count, void*) { return size * count; }

// The header block's lines, each one header.
curl_slist* HeaderLines(const std::string& block, curl_slist* list) {
  size_t start = 0;
  // "A: 1\r\nB: 2" gives "A: 1" and "B: 2": the last line needs no line end, and blank lines are
  // skipped.
  while (start < block.size()) {
    size_t end = block.find('\n', start);
    if (end == std::string::npos) end = block.size();
    std::string line = block.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) list = curl_slist_append(list, line.c_str());
    start = end + 1;
  }
  return list;
}

}  // namespace

void RecordInternetRequests(bool bOn) { Internet::Get().Record(bOn); }

std::vector<RecordedInternetRequest> RecordedInternetRequests() { return Internet::Get().Records(); }

}  // namespace platform

using platform::ConnectionHandle;
using platform::Handle;
using platform::Internet;
using platform::RequestHandle;
using platform::SessionHandle;

HINTERNET InternetOpenA(LPCSTR lpszAgent, DWORD dwAccessType, LPCSTR lpszProxy, LPCSTR, DWORD) {
  // A named proxy is accepted only with a non-empty string, which the assignment to the session's
  // proxy below relies on.
  if (dwAccessType != INTERNET_OPEN_TYPE_PRECONFIG && dwAccessType != INTERNET_OPEN_TYPE_DIRECT &&
      !(dwAccessType == INTERNET_OPEN_TYPE_PROXY && lpszProxy && *lpszProxy)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto session = std::make_shared<SessionHandle>();
  session->agent = lpszAgent ? lpszAgent : "";
  session->accessType = dwAccessType;
  if (dwAccessType == INTERNET_OPEN_TYPE_PROXY) session->proxy = lpszProxy;
  return Internet::Get().Add(std::move(session));
}

INTERNET_STATUS_CALLBACK InternetSetStatusCallbackA(HINTERNET hInternet, INTERNET_STATUS_CALLBACK lpfnInternetCallback) {
  INTERNET_STATUS_CALLBACK old = Internet::Get().SetCallback(hInternet, lpfnInternetCallback);
  // A null result is valid and means that no callback was set before; only the special value marks
  // failure.
  if (old == INTERNET_INVALID_STATUS_CALLBACK) SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
  return old;
}

HINTERNET InternetConnectA(HINTERNET hInternet, LPCSTR lpszServerName, INTERNET_PORT nServerPort, LPCSTR, LPCSTR,
                           DWORD dwService, DWORD, DWORD_PTR) {
  auto session = Internet::Get().Find<SessionHandle>(hInternet, Handle::Session);
  if (!session) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (dwService != INTERNET_SERVICE_HTTP || !lpszServerName || !*lpszServerName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // Nothing is contacted yet: the host and port are just kept for the requests opened from this
  // handle.
  auto connection = std::make_shared<ConnectionHandle>();
  connection->session = std::move(session);
  connection->host = lpszServerName;
  connection->port = nServerPort;
  return Internet::Get().Add(std::move(connection));
}

HINTERNET HttpOpenRequestA(HINTERNET hConnect, LPCSTR lpszVerb, LPCSTR lpszObjectName, LPCSTR, LPCSTR lpszReferrer,
                           LPCSTR* lplpszAcceptTypes, DWORD dwFlags, DWORD_PTR dwContext) {
  auto connection = Internet::Get().Find<ConnectionHandle>(hConnect, Handle::Connection);
  if (!connection) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  auto request = std::make_shared<RequestHandle>();
  request->session = connection->session;
  request->verb = lpszVerb && *lpszVerb ? lpszVerb : "GET";
  request->object = lpszObjectName && *lpszObjectName ? lpszObjectName : "/";
  if (request->object[0] != '/') request->object.insert(0, "/");
  const bool bSecure = dwFlags & INTERNET_FLAG_SECURE;
  INTERNET_PORT port = connection->port ? connection->port
                                        : (bSecure ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT);
  request->url = std::string(bSecure ? "https://" : "http://") + connection->host + ":" + std::to_string(port) +
                 request->object;
  request->referrer = lpszReferrer ? lpszReferrer : "";
  // The array ends with a null pointer; "text/html" and "image/png" become "text/html, image/png".
  for (LPCSTR* type = lplpszAcceptTypes; type && *type; ++type)
    request->accept += (request->accept.empty() ? "" : ", ") + std::string(*type);
  request->flags = dwFlags;
  request->context = dwContext;

  platform::InitCurl();
  CURL* easy = curl_easy_init();
  if (!easy) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  request->easy = easy;
  // libcurl copies string options such as this one, unlike the lists and the POST data.
  curl_easy_setopt(easy, CURLOPT_URL, request->url.c_str());
  curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request->verb == "GET" ? nullptr : request->verb.c_str());
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(easy, CURLOPT_USERAGENT, request->session->agent.c_str());
  if (!request->referrer.empty()) curl_easy_setopt(easy, CURLOPT_REFERER, request->referrer.c_str());
  // Certificate and host name are checked whatever the caller's flags hold.
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, platform::kConnectTimeoutMs);
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, platform::kTransferTimeoutMs);
  // Keeps libcurl from using signals for timeouts, which does not work well with several threads.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, platform::DiscardBody);
  // "*" bypasses even a proxy named in the environment. The preconfigured type sets neither
  // option, so libcurl's own environment lookup applies.
  if (request->session->accessType == INTERNET_OPEN_TYPE_DIRECT) curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");
  if (request->session->accessType == INTERNET_OPEN_TYPE_PROXY)
    curl_easy_setopt(easy, CURLOPT_PROXY, request->session->proxy.c_str());
  // Takes the resolved port, so a route for a default port must name it. The request keeps the
  // list until its easy handle is gone.
  request->routeList = platform::ApplyLoopbackRoute(easy, connection->host, port);
  return Internet::Get().Add(std::move(request));
}

BOOL HttpSendRequestA(HINTERNET hRequest, LPCSTR lpszHeaders, DWORD dwHeadersLength, LPVOID lpOptional,
                      DWORD dwOptionalLength) {
  auto request = Internet::Get().Find<RequestHandle>(hRequest, Handle::Request);
  if (!request) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::string headers;
  if (lpszHeaders)
    headers = dwHeadersLength == static_cast<DWORD>(-1) ? std::string(lpszHeaders) : std::string(lpszHeaders, dwHeadersLength);
  if (lpOptional && dwOptionalLength) request->body.assign(static_cast<const char*>(lpOptional), dwOptionalLength);

  platform::RecordedInternetRequest record{request->session->agent, request->url, request->object, request->verb,
                                           request->referrer, headers, request->flags, dwOptionalLength};
  CURL* easy = request->easy;
  // "Accept:" without a value removes the header that libcurl would otherwise add on its own.
  curl_slist* list = curl_slist_append(nullptr, request->accept.empty() ? "Accept:" : ("Accept: " + request->accept).c_str());
  request->headerList = platform::HeaderLines(headers, list);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, request->headerList);
  if (request->verb == "POST" || !request->body.empty()) {
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request->body.c_str());
    // The explicit size lets a body with zero bytes go out whole.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE, static_cast<long>(request->body.size()));
    // The POST option is what makes libcurl send the body; a verb such as "PUT" then replaces only
    // the method name. "GET" with a body must be named here too, or it would go out as POST.
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request->verb == "POST" ? nullptr : request->verb.c_str());
  }
  // FALSE with ERROR_IO_PENDING is the normal answer of an asynchronous send; other codes mean
  // that the request was not queued.
  SetLastError(Internet::Get().Submit(request, record));
  return FALSE;
}

BOOL InternetCloseHandle(HINTERNET hInternet) {
  // Closing a session or connection does not stop its requests, which hold the session themselves;
  // closing a request in flight cancels it.
  if (!Internet::Get().Close(hInternet)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

HRESULT ObtainUserAgentString(DWORD, LPSTR, DWORD*) { return E_FAIL; }
