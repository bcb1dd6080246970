/*
 * Composes a mail as a list of text lines and lets libcurl pull them out during the transfer. The
 * setters append header lines at once, while attachments are encoded and held apart until the
 * first read, when BuildMimeBody appends them behind the headers. So headers and files must be in
 * place before Send; what comes later lands behind the body or is left out. The read position only
 * moves forward, which makes one object good for one delivery. Send blocks until libcurl finishes
 * or times out.
 */
#include "Reporting/ReportMail.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "Platform/Curl.h"
#include "Platform/Stdio.h"
#include "Reporting/MakerAddresses.h"

namespace {

// Each separator line begins with "--", and base64 has no "-", so encoded data cannot be mistaken
// for one.
const char kBoundary[] = "==cd42448edf10bca4640bc7d6365e1961==";
// A silent server must not hold a crashed process open for ever: the mail is given up instead.
constexpr long kConnectTimeoutMs = 15000;
// Covers the whole operation, connecting included, so the two limits do not add up.
constexpr long kTransferTimeoutMs = 60000;

std::string AfterLastBackslash(const std::string& path) {
  const size_t slash = path.rfind('\\');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// Packs three bytes into 24 bits and takes four 6-bit indexes from them; missing bytes count as 0
// and their characters become "=". For "Hi" (0x48, 0x69) the indexes are 18, 6 and 36, giving
// "SGk=". Pass the data whole: padding belongs only at its end.
std::string Base64Encode(const unsigned char* bytes, size_t length) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((length + 2) / 3 * 4);
  for (size_t i = 0; i < length; i += 3) {
    const unsigned n = bytes[i] << 16 | (i + 1 < length ? bytes[i + 1] << 8 : 0) | (i + 2 < length ? bytes[i + 2] : 0);
    out += kAlphabet[n >> 18 & 63];
    out += kAlphabet[n >> 12 & 63];
    out += i + 1 < length ? kAlphabet[n >> 6 & 63] : '=';
    out += i + 2 < length ? kAlphabet[n & 63] : '=';
  }
  return out;
}

MailMessage::~MailMessage() {
  if (m_pCurl) curl_easy_cleanup(m_pCurl);
}

void MailMessage::SetTo(const std::string& address) {
  m_lines.push_back("To: <" + address + ">\r\n");
  m_strRecipient = address;
}

void MailMessage::SetFrom(const std::string& name, const std::string& address) {
  m_lines.push_back("From: " + name + " <" + address + ">\r\n");
}

void MailMessage::SetSubject(const std::string& text) { m_lines.push_back("Subject: " + text + "\r\n"); }

void MailMessage::AddAttachment(const std::string& path, const std::string& name) {
  FILE* file = fopen(path.c_str(), "rb");
  if (!file) return;
  std::string data;
  if (fseek(file, 0, SEEK_END) == 0) {
    const long size = ftell(file);
    if (size > 0 && fseek(file, 0, SEEK_SET) == 0) {
      data.resize(static_cast<size_t>(size));
      data.resize(fread(data.data(), 1, data.size(), file));
    }
  }
  fclose(file);
  // An empty file, or one whose size cannot be found, gets here with no data and is still
  // attached, without lines.
  const std::string encoded = Base64Encode(reinterpret_cast<const unsigned char*>(data.data()), data.size());
  MailAttachment attachment;
  attachment.name = name.empty() ? AfterLastBackslash(path) : name;
  // 72 is a multiple of 4, so no base64 group is split: 100 characters make lines of 72 and 28.
  for (size_t i = 0; i < encoded.size(); i += 72) attachment.lines.push_back(encoded.substr(i, 72) + "\r\n");
  m_attachments.push_back(std::move(attachment));
}

void MailMessage::BuildMimeBody() {
  const size_t n = m_attachments.size();
  const std::string boundary = kBoundary;
  // A single file needs no multipart wrapper: its headers join the mail's and its data is the
  // body.
  if (n >= 2) {
    m_lines.push_back("Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n");
    m_lines.push_back("\r\n");
  }
  for (const MailAttachment& attachment : m_attachments) {
    if (n >= 2) m_lines.push_back("--" + boundary + "\r\n");
    m_lines.push_back("Content-Type: application/x-msdownload; name=\"" + attachment.name + "\"\r\n");
    m_lines.push_back("Content-Transfer-Encoding: base64\r\n");
    m_lines.push_back("Content-Disposition: attachment; filename=\"" + attachment.name + "\"\r\n\r\n");
    m_lines.insert(m_lines.end(), attachment.lines.begin(), attachment.lines.end());
    m_lines.push_back("\r\n\r\n");
  }
  if (n >= 2) m_lines.push_back("--" + boundary + "--\r\n");
  m_bBodyBuilt = true;
}

size_t MailMessage::ReadLine(char* buffer, size_t size, size_t count, void* message) {
  auto* pMail = static_cast<MailMessage*>(message);
  if (size == 0 || count == 0) return 0;
  if (!pMail->m_bBodyBuilt) pMail->BuildMimeBody();
  if (pMail->m_nNextLine >= pMail->m_lines.size()) return 0;
  const std::string& line = pMail->m_lines[pMail->m_nNextLine];
  // With a 50-byte buffer a 74-byte line goes out as 50 bytes and then 24. No line may be empty,
  // since the 0 returned for it would end the mail early.
  const size_t nPiece = std::min(line.size() - pMail->m_nLineOffset, size * count);
  std::memcpy(buffer, line.data() + pMail->m_nLineOffset, nPiece);
  pMail->m_nLineOffset += nPiece;
  if (pMail->m_nLineOffset == line.size()) {
    ++pMail->m_nNextLine;
    pMail->m_nLineOffset = 0;
  }
  return nPiece;
}

void MailMessage::Send() {
  platform::InitCurl();
  if (!m_pCurl) m_pCurl = curl_easy_init();
  if (!m_pCurl) return;
  const std::string url = std::string("smtp://") + kMailExchanger + ":25";
  // libcurl does not copy this list, so it is freed only after the handle.
  curl_slist* recipients = curl_slist_append(nullptr, m_strRecipient.c_str());
  curl_easy_setopt(m_pCurl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(m_pCurl, CURLOPT_PROTOCOLS_STR, "smtp");
  // The report carries a log and a memory dump: never in the clear, never to an unchecked server.
  curl_easy_setopt(m_pCurl, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
  curl_easy_setopt(m_pCurl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(m_pCurl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(m_pCurl, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
  curl_easy_setopt(m_pCurl, CURLOPT_TIMEOUT_MS, kTransferTimeoutMs);
  curl_easy_setopt(m_pCurl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(m_pCurl, CURLOPT_MAIL_FROM, m_strRecipient.c_str());
  curl_easy_setopt(m_pCurl, CURLOPT_MAIL_RCPT, recipients);
  curl_easy_setopt(m_pCurl, CURLOPT_READFUNCTION, &MailMessage::ReadLine);
  curl_easy_setopt(m_pCurl, CURLOPT_READDATA, this);
  curl_easy_setopt(m_pCurl, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(m_pCurl, CURLOPT_VERBOSE, 1L);
  curl_slist* route = platform::ApplyLoopbackRoute(m_pCurl, kMailExchanger, 25);
  curl_easy_perform(m_pCurl);
  curl_easy_cleanup(m_pCurl);
  m_pCurl = nullptr;
  curl_slist_free_all(recipients);
  curl_slist_free_all(route);
}

std::string CrashReportAttachmentName(const std::string& path) {
  // The folder is cut off first, so a dot in its name does not count: "C:\a.log\dump" gives
  // "dump".
  std::string name = AfterLastBackslash(path);
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos && name.compare(dot, std::string::npos, ".log") == 0) name.replace(dot, 4, ".txt");
  return name;
}

void ComposeCrashReportMail(MailMessage& mail, const std::vector<std::string>& files, const std::string& sender) {
  std::string name = sender;
  // An unquoted blank is not allowed before the "@" of an address: "Blue Sea" becomes "Blue_Sea",
  // used as both name and mailbox.
  std::replace(name.begin(), name.end(), ' ', '_');
  mail.SetTo(kSupportAddress);
  mail.SetFrom(name, name + "@" + kMailDomain);
  mail.SetSubject("Crash report data");
  for (const std::string& path : files) mail.AddAttachment(path, CrashReportAttachmentName(path));
}
