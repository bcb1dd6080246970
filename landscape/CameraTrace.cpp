/*
 * Writes each report straight to a file descriptor, which stays negative, turning Line into a
 * no-op, when the variable is unset or empty or the open fails.
 */
#include "CameraTrace.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

CameraTrace::CameraTrace() {
  const char* path = std::getenv("QUILLMERE_CAMERA_TRACE");
  // O_APPEND makes each write land at the file's current end.
  if (path && *path) m_fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
}

CameraTrace::~CameraTrace() {
  if (m_fd >= 0) close(m_fd);
}

void CameraTrace::Shots(const std::string& names) { Line("shots: " + names + "\n"); }

void CameraTrace::Shot(std::int32_t count, const std::string& name) {
  Line("shot " + std::to_string(count) + ": " + name + "\n");
}

void CameraTrace::Line(const std::string& text) {
  if (m_fd < 0) return;
  // A trace that cannot be written is the test's problem, never the renderer's.
  [[maybe_unused]] const ssize_t n = write(m_fd, text.data(), text.size());
}
