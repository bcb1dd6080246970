#pragma once
// Servers of the tests' own on 127.0.0.1: a test certificate authority made with openssl, an
// HTTPS recorder and an SMTP sink (tests/support/*.py), and the environment that routes the
// product's host names to them (Platform/Curl.h).

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "TestRoot.h"
#include "Waiting.h"

namespace fbtest {

inline std::string ReadWhole(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Certificates in dir: ca.pem (the test authority), server.pem/key for the product's host
// names signed by it, othername.pem/key (another name, same authority) and otherca.pem/key
// (the right names under an authority nobody trusts).
inline bool MakeTestCertificates(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  const std::string d = dir.string();
  const std::string names = "subjectAltName=DNS:analytics.quillmere.example,DNS:mail.quillmere.example";
  auto run = [](const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; };
  auto ca = [&](const std::string& name) {
    return run("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=" + name + " -keyout '" + d + "/" + name +
               "-key.pem' -out '" + d + "/" + name + ".pem' -addext basicConstraints=critical,CA:TRUE -addext keyUsage=keyCertSign");
  };
  auto leaf = [&](const std::string& name, const std::string& issuer, const std::string& san) {
    std::ofstream(dir / (name + ".ext")) << san << "\n";
    return run("openssl req -newkey rsa:2048 -nodes -subj /CN=" + name + " -keyout '" + d + "/" + name + "-key.pem' -out '" +
               d + "/" + name + ".csr'") &&
           run("openssl x509 -req -in '" + d + "/" + name + ".csr' -CA '" + d + "/" + issuer + ".pem' -CAkey '" + d + "/" +
               issuer + "-key.pem' -CAcreateserial -days 2 -extfile '" + d + "/" + name + ".ext' -out '" + d + "/" + name + ".pem'");
  };
  return ca("ca") && ca("stranger") && leaf("server", "ca", names) &&
         leaf("othername", "ca", "subjectAltName=DNS:elsewhere.example") && leaf("otherca", "stranger", names);
}

// A server script run as a child; killed when the object goes.
class LoopbackServer {
public:
  LoopbackServer(const std::string& script, const std::filesystem::path& out, const std::vector<std::string>& args)
      : m_out(out) {
    std::filesystem::create_directories(out);
    const std::string path = SourcePath("tests/support/" + script).string();
    std::vector<std::string> argv{"/usr/bin/python3", path, "--out", out.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    m_pid = fork();
    if (m_pid == 0) {
      std::vector<char*> raw;
      for (auto& a : argv) raw.push_back(a.data());
      raw.push_back(nullptr);
      execv(raw[0], raw.data());
      _exit(127);
    }
    WaitUntil([&] { return std::filesystem::exists(out / "port"); });
    m_port = std::atoi(ReadWhole(out / "port").c_str());
  }
  ~LoopbackServer() {
    if (m_pid > 0) {
      kill(m_pid, SIGTERM);
      waitpid(m_pid, nullptr, 0);
    }
  }
  int Port() const { return m_port; }
  const std::filesystem::path& Out() const { return m_out; }

private:
  std::filesystem::path m_out;
  pid_t m_pid = -1;
  int m_port = 0;
};

// Routes host:port to the server's loopback port and trusts the test authority.
inline void RouteToLoopback(const std::string& host, unsigned port, const LoopbackServer& server,
                            const std::filesystem::path& ca) {
  const std::string route = host + ":" + std::to_string(port) + "=" + std::to_string(server.Port());
  setenv("QUILLMERE_LOOPBACK_ROUTES", route.c_str(), 1);
  setenv("QUILLMERE_LOOPBACK_CA", ca.c_str(), 1);
}

}  // namespace fbtest
