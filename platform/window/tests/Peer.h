#pragma once
// Runs the peer program of the cross-process tests and reads its lines.

#include "Waiting.h"

#include <string>
#include <vector>

namespace wintest {

class Peer {
 public:
  explicit Peer(const std::vector<std::string>& args);
  ~Peer();
  // The next line the peer prints (without its line end); empty after ms or at its end.
  std::string Line(int ms = fbtest::kPatienceMs);
  // Waits for the peer to end; its exit code (-1 when it did not end within ms).
  int Wait(int ms = fbtest::kPatienceMs);

 private:
  int m_pid = -1;
  int m_out = -1;
  std::string m_buffer;
};

}  // namespace wintest
