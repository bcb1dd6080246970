#pragma once
// Runs the peer program of the cross-process tests and reads its lines.

#include <string>
#include <vector>

namespace wintest {

class Peer {
 public:
  explicit Peer(const std::vector<std::string>& args);
  ~Peer();
  // The next line the peer prints (without its line end); empty after ms or at its end.
  std::string Line(int ms = 5000);
  // Waits for the peer to end; its exit code (-1 when it did not end within ms).
  int Wait(int ms = 5000);

 private:
  int m_pid = -1;
  int m_out = -1;
  std::string m_buffer;
};

}  // namespace wintest
