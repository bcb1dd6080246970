#pragma once
// The camera trace of the test switch QUILLMERE_CAMERA_TRACE=<file>: a line naming every shot
// the selector may choose, then a line for each shot as it starts, so a long run can tell which
// cameras it has shown without a word of it in the log. Without the switch it writes nothing.
//
//   shots: Camera01_r_0_01 Camera02_s_0_02 ...
//   shot 1: Camera05_r_0_01

#include <cstdint>
#include <string>

class CameraTrace {
public:
  // Reads the switch once and creates (empties) the file it names.
  CameraTrace();
  // Closes the file.
  ~CameraTrace();
  CameraTrace(const CameraTrace&) = delete;
  CameraTrace& operator=(const CameraTrace&) = delete;

  // The "shots:" line, the names split by blanks.
  void Shots(const std::string& names);
  // The "shot <count>:" line of a shot that has just started.
  void Shot(std::int32_t count, const std::string& name);

private:
  // One whole line a write, so a reader never sees half of one beyond the last newline.
  void Line(const std::string& text);

  int m_fd = -1;
};
