#pragma once
// The process-wide log. Every message is kept in memory and, once a file is open, written and
// flushed at once so the file survives a crash. Each line starts with a local-time stamp
// "hh:mm:ss:mmmm - ". Safe to call from any thread: formatting, stamping and writing of one
// message happen under one process-wide lock.

#include <cstdint>
#include <cstdio>
#include <deque>
#include <string>

#include "Platform/Types.h"

class CLog {
public:
  virtual ~CLog() = default;

  // Stores text unchanged (no stamp, no formatting); returns whether it was taken.
  virtual bool Write(const std::string& text) = 0;
  // Closes the file, if any; true.
  virtual bool Close();
  // A copy of everything written so far; empty for logs that keep no text.
  virtual std::string GetText();
  // The full path of the open log file, empty before one was opened.
  virtual std::string GetFileName();

  // Formats (at most 14,996 characters; longer output is cut), stamps every line and hands the
  // result to log.Write as one message; returns what Write returns.
  static bool Print(CLog& log, const char* format, ...) __attribute__((format(printf, 2, 3)));

protected:
  bool m_bLineStart = true;    // the next message begins a line and gets a stamp
  bool m_bFileOpen = false;
  std::string m_strFileName;
};

class CLogFile : public CLog {
public:
  CLogFile() = default;
  ~CLogFile() override;
  CLogFile(const CLogFile&) = delete;
  CLogFile& operator=(const CLogFile&) = delete;

  // Appends text to memory and the file (flushed), or to the ring while suspended; always true.
  // A file that cannot take the text (a full disk) is said once on standard error, until it
  // takes text again.
  bool Write(const std::string& text) override;
  // Closes the file and clears the file-open flag; the in-memory text stays; true.
  bool Close() override;
  std::string GetText() override;
  // Sets the message budget: -1 unlimited (also writes out and empties the ring), n > 0 that
  // many more messages before logging is suspended with a warning line, 0 suspended.
  virtual void SetLineLimit(int32_t nBudget);

  // Opens path with mode "w+" (created or truncated) as this log's file; false leaves the log in
  // memory only. Text written before stays in memory only.
  bool Open(const char* path);

protected:
  std::FILE* m_pFile = nullptr;
  std::string m_strText;
  int32_t m_nBudget = -1;          // -1 unlimited, > 0 messages left, 0 suspended
  uint32_t m_nRingCapacity = 10;
  std::deque<std::string> m_ring;  // newest messages that arrived while suspended, oldest first
  bool m_bWriteFailed = false;     // the file's last write failed, and that was said

private:
  void Append(const std::string& text);
};

// A log that refers to another one; it behaves as a CLogFile of its own.
class CExternLog : public CLogFile {
public:
  explicit CExternLog(CLog* pLog) : m_pExternLog(pLog) {}

protected:
  CLog* m_pExternLog;
};

// The one main log of the process, made on first use and destroyed at exit.
CLogFile& GetMainLog();

// Opens the main log's file (see CLogFile::Open); its full path becomes the log's file name.
bool OpenGlobalLogFile(const char* path);

// The message as the log stores it: a stamp of now at the start when lineStart is set and after
// every line feed that is not the last character; lineStart becomes whether the message ends
// with a line feed.
std::string StampMessage(const std::string& message, const SYSTEMTIME& now, bool& lineStart);
