/*
 * Formats messages, stamps their lines and stores them in memory and in an optional file. Print
 * fills the shared buffer, StampMessage adds the times, and the virtual Write passes the result to
 * Append or, once the budget is spent, to a small ring that SetLineLimit(-1) plays back.
 * StampMessage and Append take no lock themselves; their callers here already hold it.
 */
#include "Utils/Log.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "Platform/Paths.h"
#include "Platform/Stdio.h"
#include "Platform/Time.h"

namespace {

const char kSuspendedWarning[] = "WARNING! Maximum lines count was reached. Logging was suspended.\n";

// One lock for the whole log family: the format buffer below is shared by every log, and the
// music and tray-menu threads log too. Recursive because Print calls the virtual Write. Never
// destroyed, so logging from other objects' destructors at exit stays safe.
std::recursive_mutex& LogLock() {
  static auto* lock = new std::recursive_mutex;
  return *lock;
}

char g_formatBuffer[14997];

void AppendStamp(std::string& out, const SYSTEMTIME& now) {
  char stamp[32];
  // 9:05:07 and 42 ms gives "09:05:07:0042 - ".
  std::snprintf(stamp, sizeof stamp, "%02u:%02u:%02u:%04u - ", now.wHour, now.wMinute, now.wSecond,
                now.wMilliseconds);
  out += stamp;
}

}  // namespace

bool CLog::Close() { return true; }

std::string CLog::GetText() { return std::string(); }

std::string CLog::GetFileName() {
  std::lock_guard<std::recursive_mutex> guard(LogLock());
  return m_strFileName;
}

// lineStart carries the state from message to message: "ab" followed by "c\n" makes one line with
// one stamp.
std::string StampMessage(const std::string& message, const SYSTEMTIME& now, bool& lineStart) {
  std::string out;
  out.reserve(message.size() + 32);
  if (lineStart) AppendStamp(out, now);
  size_t begin = 0;
  for (size_t lf = message.find('\n'); lf != std::string::npos; lf = message.find('\n', begin)) {
    out.append(message, begin, lf + 1 - begin);
    begin = lf + 1;
    // After a final line feed the stamp is left to the next message, which gets its own time.
    if (begin == message.size()) break;
    AppendStamp(out, now);
  }
  if (begin < message.size()) out.append(message, begin, std::string::npos);
  // An empty message at a line start yields a bare stamp, so the line counts as begun.
  lineStart = !message.empty() && message.back() == '\n';
  return out;
}

bool CLog::Print(CLog& log, const char* format, ...) {
  std::lock_guard<std::recursive_mutex> guard(LogLock());
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(g_formatBuffer, sizeof g_formatBuffer, format, args);
  va_end(args);
  if (n < 0) g_formatBuffer[0] = '\0';
  SYSTEMTIME now;
  GetLocalTime(&now);
  return log.Write(StampMessage(g_formatBuffer, now, log.m_bLineStart));
}

CLogFile::~CLogFile() {
  if (m_pFile) std::fclose(m_pFile);
}

void CLogFile::Append(const std::string& text) {
  // Memory comes first, so a failed file write loses nothing from GetText.
  m_strText += text;
  if (m_pFile) {
    // Cleared so that an older error is not reported for this write; EIO stands in when none is
    // set.
    errno = 0;
    const bool bWritten = std::fwrite(text.data(), 1, text.size(), m_pFile) == text.size() && std::fflush(m_pFile) == 0;
    if (!bWritten && !m_bWriteFailed) {
      // The log is where failures are told; when it cannot be written, standard error says so.
      const std::string name = m_strFileName.substr(m_strFileName.find_last_of("\\/") + 1);
      std::fprintf(stderr, "%s cannot be written (%s); the log goes on in memory\n", name.c_str(),
                   std::strerror(errno ? errno : EIO));
    }
    if (!bWritten) std::clearerr(m_pFile);
    m_bWriteFailed = !bWritten;
  }
}

bool CLogFile::Write(const std::string& text) {
  std::lock_guard<std::recursive_mutex> guard(LogLock());
  if (m_nBudget != 0) {
    Append(text);
    // The budget counts Write calls, not lines. With 2, the second message is followed by the
    // warning and the third goes to the ring. -1 is never counted down.
    if (m_nBudget > 0 && --m_nBudget == 0) Append(kSuspendedWarning);
  } else {
    if (m_ring.size() >= m_nRingCapacity) m_ring.pop_front();
    m_ring.push_back(text);
  }
  return true;
}

bool CLogFile::Close() {
  std::lock_guard<std::recursive_mutex> guard(LogLock());
  if (m_pFile) {
    std::fclose(m_pFile);
    m_pFile = nullptr;
  }
  m_bFileOpen = false;
  return true;
}

std::string CLogFile::GetText() {
  std::lock_guard<std::recursive_mutex> guard(LogLock());
  return m_strText;
}

void CLogFile::SetLineLimit(int32_t nBudget) {
  std::lock_guard<std::recursive_mutex> guard(LogLock());
  m_nBudget = nBudget;
  if (nBudget != -1) return;
  // These messages were stamped on arrival, so they keep their original times although they are
  // appended late.
  for (const std::string& message : m_ring) Append(message);
  m_ring.clear();
}

bool CLogFile::Open(const char* path) {
  std::lock_guard<std::recursive_mutex> guard(LogLock());
  // The new file is opened before the old one is closed, so a failure leaves an already open file
  // in use.
  std::FILE* pFile = std::fopen(path, "w+");
  if (!pFile) return false;
  if (m_pFile) std::fclose(m_pFile);
  m_pFile = pFile;
  m_bFileOpen = true;
  char fullPath[MAX_PATH];
  DWORD length = GetFullPathNameA(path, sizeof fullPath, fullPath, nullptr);
  // For a buffer that is too small GetFullPathNameA returns the size needed, so the path is then
  // kept as given.
  m_strFileName = length > 0 && length < sizeof fullPath ? std::string(fullPath, length) : std::string(path);
  return true;
}

CLogFile& GetMainLog() {
  static CLogFile log;
  return log;
}

bool OpenGlobalLogFile(const char* path) { return GetMainLog().Open(path); }
