// The Internet layer against an HTTPS server of the test's own on 127.0.0.1, reached through the
// loopback route of the product's host name: the request as the server receives it, the send
// returning while the server holds the request, certificates of another authority or name, and
// the end of a process with requests in flight.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "ForkedChild.h"
#include "LoopbackServers.h"
#include "Platform/WinInet.h"
#include "TestRoot.h"

namespace {

std::atomic<int> g_nCompleted{0};
std::atomic<int> g_nSucceeded{0};

void CALLBACK CountCompletion(HINTERNET hInternet, DWORD_PTR, DWORD dwStatus, LPVOID lpvInfo, DWORD) {
  if (dwStatus != INTERNET_STATUS_REQUEST_COMPLETE) return;
  if (static_cast<INTERNET_ASYNC_RESULT*>(lpvInfo)->dwResult) ++g_nSucceeded;
  InternetCloseHandle(hInternet);
  ++g_nCompleted;
}

// Opens a session (with callback, the first time) and connection to the analytics host and
// sends one POST; the send's error.
DWORD SendOne(const char* object, const char* headers, INTERNET_STATUS_CALLBACK callback = CountCompletion) {
  static HINTERNET hSession = nullptr, hConnection = nullptr;
  if (!hSession) {
    hSession = InternetOpenA("LayerTest/1", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, INTERNET_FLAG_ASYNC);
    InternetSetStatusCallbackA(hSession, callback);
    hConnection = InternetConnectA(hSession, "analytics.quillmere.example", INTERNET_DEFAULT_HTTPS_PORT, nullptr,
                                   nullptr, INTERNET_SERVICE_HTTP, 0, 0);
  }
  LPCSTR accept[] = {nullptr};
  HINTERNET hRequest = HttpOpenRequestA(hConnection, "POST", object, nullptr, "Application", accept,
                                        INTERNET_FLAG_RELOAD | INTERNET_FLAG_KEEP_CONNECTION |
                                            INTERNET_FLAG_NO_COOKIES | INTERNET_FLAG_SECURE,
                                        1);
  if (!hRequest) return GetLastError();
  char body[1] = {};
  EXPECT_FALSE(HttpSendRequestA(hRequest, headers, static_cast<DWORD>(-1), body, 0));
  return GetLastError();
}

class LoopbackHttps : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    s_certs = new std::filesystem::path(fbtest::FreshDir("certs"));
    ASSERT_TRUE(fbtest::MakeTestCertificates(*s_certs));
  }
  std::unique_ptr<fbtest::LoopbackServer> Serve(const std::string& name, const std::string& cert, bool bHold) {
    std::vector<std::string> args{"--cert", (*s_certs / (cert + ".pem")).string(), "--key",
                                  (*s_certs / (cert + "-key.pem")).string()};
    if (bHold) args.push_back("--hold");
    auto server = std::make_unique<fbtest::LoopbackServer>("https_recorder.py", fbtest::FreshDir(name), args);
    fbtest::RouteToLoopback("analytics.quillmere.example", 443, *server, *s_certs / "ca.pem");
    return server;
  }
  static std::filesystem::path* s_certs;
};
std::filesystem::path* LoopbackHttps::s_certs = nullptr;

// Sent during static destruction, after the exit wait began.
struct SendsAtDestruction {
  ~SendsAtDestruction() {
    if (releaseFile.empty()) return;
    // Answers both requests now: a callback for either would show on standard error.
    std::ofstream(releaseFile).put('x');
    SendOne("/end", "Content-Length: 0\n");
  }
  std::filesystem::path releaseFile;
};
SendsAtDestruction g_atDestruction;

void CALLBACK ReportAfterExit(HINTERNET hInternet, DWORD_PTR, DWORD dwStatus, LPVOID, DWORD) {
  if (dwStatus == INTERNET_STATUS_REQUEST_COMPLETE) std::fputs("callback\n", stderr);
}

// A process that ends with a request held by the server ends after the short bounded waits, with
// no callback after its end began; the request of static destruction still goes out. First in
// the file: the child must not inherit a worker from the parent (threads do not survive fork).
TEST_F(LoopbackHttps, ExitWaitsBriefly_NoCallbackAfter_EvenDuringStaticDestruction) {
  auto server = Serve("exit", "server", true);
  const fbtest::ChildEnd end = fbtest::RunInChild([&] {
    SendOne("/first", "Content-Length: 0\n", ReportAfterExit);
    g_atDestruction.releaseFile = server->Out() / "release";
    fbtest::WaitUntil([&] { return std::filesystem::exists(server->Out() / "request-1.txt"); });
    std::exit(0);
  });
  ASSERT_TRUE(end.bEnded);
  EXPECT_EQ(end.nExitCode, 0) << end.stderrText;
  EXPECT_LT(end.seconds, 20.0);
  EXPECT_EQ(end.stderrText.find("callback"), std::string::npos);
  EXPECT_TRUE(fbtest::WaitUntil([&] { return std::filesystem::exists(server->Out() / "request-2.txt"); }));
  const std::string second = fbtest::ReadWhole(server->Out() / "request-2.txt");
  EXPECT_EQ(second.substr(0, second.find("\r\n")), "POST /end HTTP/1.1");
}

TEST_F(LoopbackHttps, PostArrivesAsSentWhileTheSendHasAlreadyReturned) {
  auto server = Serve("hold", "server", true);
  g_nCompleted = 0;
  g_nSucceeded = 0;
  EXPECT_EQ(SendOne("/g/collect?v=2&en=page_view", "User-Agent: Fellbrook/1.0\nContent-Length: 0\n"
                                                    "Content-Type: text/plain; charset=utf-8\nConnection: close\n"),
            static_cast<DWORD>(ERROR_IO_PENDING));
  ASSERT_TRUE(fbtest::WaitUntil([&] { return std::filesystem::exists(server->Out() / "request-1.txt"); }));
  // The server holds the request unanswered: no completion yet.
  EXPECT_EQ(g_nCompleted.load(), 0);
  const std::string request = fbtest::ReadWhole(server->Out() / "request-1.txt");
  EXPECT_EQ(request.substr(0, request.find("\r\n")), "POST /g/collect?v=2&en=page_view HTTP/1.1");
  for (const char* header : {"\r\nHost: analytics.quillmere.example\r\n", "\r\nUser-Agent: Fellbrook/1.0\r\n",
                             "\r\nContent-Length: 0\r\n", "\r\nContent-Type: text/plain; charset=utf-8\r\n",
                             "\r\nReferer: Application\r\n", "\r\nConnection: close\r\n"})
    EXPECT_NE(request.find(header), std::string::npos) << header << " in\n" << request;
  EXPECT_EQ(request.find("LayerTest"), std::string::npos) << "the header block's agent replaces the session's";
  EXPECT_EQ(request.find("Cookie"), std::string::npos);
  EXPECT_EQ(request.find("Accept:"), std::string::npos);
  EXPECT_EQ(request.find("User-Agent:"), request.rfind("User-Agent:")) << "one agent header";
  EXPECT_EQ(request.substr(request.size() - 4), "\r\n\r\n") << "empty body";

  std::ofstream(server->Out() / "release");
  ASSERT_TRUE(fbtest::WaitUntil([&] { return g_nCompleted.load() == 1; }));
  EXPECT_EQ(g_nSucceeded.load(), 1);
}

// A certificate of an authority the route does not trust, or for another name: the client leaves
// after the handshake, no request reaches the server and the request completes as failed.
TEST_F(LoopbackHttps, ForeignOrMisnamedCertificateGetsNoRequest) {
  for (const char* cert : {"otherca", "othername"}) {
    SCOPED_TRACE(cert);
    auto server = Serve(cert, cert, false);
    g_nCompleted = 0;
    g_nSucceeded = 0;
    EXPECT_EQ(SendOne("/g/collect?v=2", "Content-Length: 0\n"), static_cast<DWORD>(ERROR_IO_PENDING));
    ASSERT_TRUE(fbtest::WaitUntil([&] { return g_nCompleted.load() == 1; }));
    EXPECT_EQ(g_nSucceeded.load(), 0);
    // The server saw the connection end without a request.
    EXPECT_TRUE(fbtest::WaitUntil([&] { return std::filesystem::exists(server->Out() / "no-request-1"); }));
    EXPECT_FALSE(std::filesystem::exists(server->Out() / "request-1.txt"));
  }
}

TEST(WinInet, BadHandlesAndTypesFail) {
  EXPECT_EQ(InternetOpenA("x", 7, nullptr, nullptr, 0), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(InternetConnectA(nullptr, "h", 443, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0), nullptr);
  EXPECT_FALSE(InternetCloseHandle(reinterpret_cast<HINTERNET>(0x1234)));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

}  // namespace
