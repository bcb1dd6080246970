#pragma once
// The error-report mail: header lines, then a MIME body with the files base64-encoded as
// attachments, delivered to the maker's mail exchanger on port 25 with libcurl. The transfer
// requires STARTTLS with the certificate and host name checked (never plain text), has no login,
// and ends within its time-outs; a failure is ignored and the mail lost.

#include <cstddef>
#include <string>
#include <vector>

#include <curl/curl.h>

struct MailAttachment {
  std::string name;
  std::vector<std::string> lines;  // at most 72 base64 characters each, then "\r\n"
};

class MailMessage {
public:
  MailMessage() = default;
  ~MailMessage();
  MailMessage(const MailMessage&) = delete;
  MailMessage& operator=(const MailMessage&) = delete;

  // Appends "To: <address>" and keeps the address as recipient and envelope sender.
  void SetTo(const std::string& address);
  // Appends "From: name <address>".
  void SetFrom(const std::string& name, const std::string& address);
  // Appends "Subject: text".
  void SetSubject(const std::string& text);
  // Adds the file, read whole, under name (empty: the path after its last "\"); a file that
  // cannot be opened is left out.
  void AddAttachment(const std::string& path, const std::string& name);
  // Delivers the message; the result is not reported.
  void Send();

  // libcurl's read callback: the next piece of the message, at most size * count bytes (a line
  // longer than that goes out over several calls); 0 at the end. Builds the body on first use.
  static size_t ReadLine(char* buffer, size_t size, size_t count, void* message);

  // The message's lines as they stand (the body once read).
  const std::vector<std::string>& Lines() const { return m_lines; }

private:
  void BuildMimeBody();

  CURL* m_pCurl = nullptr;
  std::string m_strRecipient;
  std::vector<std::string> m_lines;  // each ending "\r\n"
  std::vector<MailAttachment> m_attachments;
  size_t m_nNextLine = 0;
  size_t m_nLineOffset = 0;  // bytes of the next line already handed out
  bool m_bBodyBuilt = false;
};

// Standard base64 (RFC 4648 alphabet, "=" padding), without line breaks.
std::string Base64Encode(const unsigned char* bytes, size_t length);

// The name a report file is attached under: the path after its last "\", with a final ".log"
// (exactly so) made ".txt".
std::string CrashReportAttachmentName(const std::string& path);
// The error report: to the support address, from the sender (blanks as "_") at the maker's mail
// domain, subject "Crash report data", the files in order.
void ComposeCrashReportMail(MailMessage& mail, const std::vector<std::string>& files, const std::string& sender);
