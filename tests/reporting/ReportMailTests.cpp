// The error-report mail: whole texts for no, one and two files, base64, attachment names, the
// read callback's pieces, and delivery to an SMTP sink of the test's own over STARTTLS (none to a
// sink that offers no STARTTLS).

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "LoopbackServers.h"
#include "Reporting/ReportMail.h"
#include "TestRoot.h"

namespace {

// Checks crash-report mail first as text, then over a real connection. WriteFile puts attachments
// in a fresh directory, WindowsPath turns their paths into the form the composer is given, and
// ReadAll drains the message through MailMessage::ReadLine for comparison with text built by hand.
// The delivery test sends the same kind of mail to a loopback sink and inspects the files the sink
// leaves. Reading uses a message up, so another comparison needs a newly composed one. The
// boundary is a fixed string, which lets whole multipart texts be compared.
const std::string kBoundary = "==cd42448edf10bca4640bc7d6365e1961==";

// The whole message as libcurl reads it, through a buffer of bufferSize bytes.
std::string ReadAll(MailMessage& mail, size_t bufferSize = 65536) {
  // The element size passed is 1, so n counts bytes. Appending exactly n bytes leaves out whatever
  // an earlier, longer read left in the buffer, and a return of 0 ends the loop.
  std::string text, buffer(bufferSize, '\0');
  while (size_t n = MailMessage::ReadLine(buffer.data(), 1, bufferSize, &mail)) text.append(buffer.data(), n);
  return text;
}

std::filesystem::path WriteFile(const std::filesystem::path& dir, const std::string& name, const std::string& bytes) {
  // The temporary stream closes at the end of this statement, so the bytes are written before the
  // path is handed back. Binary mode keeps "\n" a single byte, which the expected base64 depends
  // on.
  std::ofstream(dir / name, std::ios::binary) << bytes;
  return dir / name;
}

// The Windows form of a test file's path (Z: is the root), as the dialog hands it over.
std::string WindowsPath(const std::filesystem::path& file) {
  // Needs an absolute path: /tmp/mail/a.log becomes Z:\tmp\mail\a.log.
  std::string text = "Z:" + file.string();
  for (char& c : text)
    if (c == '/') c = '\\';
  return text;
}

TEST(Base64, EncodesTheStandardVectorsAndPads) {
  // Lengths 0 to 6 cover every remainder by three: one byte left over pads with "==", two pad with
  // "=", and none needs no padding.
  const struct {
    const char* in;
    const char* out;
  } vectors[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
                 {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
  for (const auto& v : vectors)
    EXPECT_EQ(Base64Encode(reinterpret_cast<const unsigned char*>(v.in), std::strlen(v.in)), v.out) << v.in;
  // In groups of six bits these bytes are 62, 63, 62, 63, the last two characters of the alphabet,
  // which plain letters do not reach.
  const unsigned char high[] = {0xFB, 0xFF, 0xBF};
  EXPECT_EQ(Base64Encode(high, 3), "+/+/");
}

TEST(ReportMail, WholeTextsForNoOneAndTwoFiles) {
  const auto dir = fbtest::FreshDir("mail");
  std::string hundred;
  // From i = 37 the product passes 255 (259 is kept as 3), so low and high byte values both occur.
  // The first byte is 0, so the encoder has to go by the length and not by a terminator.
  for (int i = 0; i < 100; ++i) hundred += static_cast<char>(i * 7);
  const std::string hundredB64 = Base64Encode(reinterpret_cast<const unsigned char*>(hundred.data()), 100);
  // 33 whole groups of three bytes and one byte left over make 34 groups of four characters.
  ASSERT_EQ(hundredB64.size(), 136u);
  const std::string log = WindowsPath(WriteFile(dir, "Fellbrook 3D Screensaver.log", "line one\n"));
  const std::string dump = WindowsPath(WriteFile(dir, "minidump.dmp", hundred));
  const std::string missing = WindowsPath(dir / "absent.log");
  const std::string head =
      "To: <support@quillmere.example>\r\n"
      "From: Fellbrook_3D_Screensaver <Fellbrook_3D_Screensaver@quillmere.example>\r\n"
      "Subject: Crash report data\r\n";
  auto part = [](const std::string& name, const std::string& lines) {
    return "Content-Type: application/x-msdownload; name=\"" + name + "\"\r\n" +
           "Content-Transfer-Encoding: base64\r\n" + "Content-Disposition: attachment; filename=\"" + name +
           "\"\r\n\r\n" + lines + "\r\n\r\n";
  };
  const std::string logPart = part("Fellbrook 3D Screensaver.txt", "bGluZSBvbmUK\r\n");
  // 100 bytes: 72 characters, then 64 ending with "==".
  const std::string dumpPart =
      part("minidump.dmp", hundredB64.substr(0, 72) + "\r\n" + hundredB64.substr(72) + "\r\n");
  ASSERT_EQ(hundredB64.substr(134), "==");

  // The second row passes two names but only one can be read. The choice between a single part and
  // multipart thus goes by the files found, and that mail has no boundary.
  const struct {
    const char* name;
    std::vector<std::string> files;
    std::string body;
  } rows[] = {
      {"no readable file", {missing}, ""},
      {"one file", {missing, dump}, dumpPart},
      {"two files", {log, dump},
       "Content-Type: multipart/mixed; boundary=\"" + kBoundary + "\"\r\n\r\n" + "--" + kBoundary + "\r\n" + logPart +
           "--" + kBoundary + "\r\n" + dumpPart + "--" + kBoundary + "--\r\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    MailMessage mail;
    ComposeCrashReportMail(mail, row.files, "Fellbrook 3D Screensaver");
    EXPECT_EQ(ReadAll(mail), head + row.body);
    // A second read of a finished message hands out nothing.
    char byte;
    EXPECT_EQ(MailMessage::ReadLine(&byte, 1, 1, &mail), 0u);
  }
}

TEST(ReportMail, SmallReadsHandOutEveryLineWhole) {
  const auto dir = fbtest::FreshDir("pieces");
  const std::string dump = WindowsPath(WriteFile(dir, "minidump.dmp", std::string(300, 'x')));
  MailMessage whole, pieces;
  for (MailMessage* mail : {&whole, &pieces}) ComposeCrashReportMail(*mail, {dump}, "Sender");
  const std::string expected = ReadAll(whole);
  // The full base64 lines are 72 characters and CRLF, 74 bytes, and neither 5 nor 7 divides that.
  // ReadLine has to remember its place inside a line and go on from there in the next call.
  for (size_t size : {1u, 5u, 7u}) {
    MailMessage mail;
    ComposeCrashReportMail(mail, {dump}, "Sender");
    EXPECT_EQ(ReadAll(mail, size), expected) << "buffer " << size;
  }
  char buffer[8];
  // Nothing has been read from this message yet, so the 0 comes from the empty buffer (0 * 8
  // bytes) and not from the end of the text.
  EXPECT_EQ(MailMessage::ReadLine(buffer, 0, 8, &pieces), 0u);
}

TEST(ReportMail, AttachmentNames) {
  // Only a lower-case ".log" at the very end turns into ".txt"; ".LOG" and ".log.old" stay as they
  // are.
  EXPECT_EQ(CrashReportAttachmentName("C:\\Windows\\System32\\Fellbrook.log"), "Fellbrook.txt");
  EXPECT_EQ(CrashReportAttachmentName("C:\\Windows\\System32\\Fellbrook.LOG"), "Fellbrook.LOG");
  EXPECT_EQ(CrashReportAttachmentName("C:\\temp\\minidump.dmp"), "minidump.dmp");
  EXPECT_EQ(CrashReportAttachmentName("C:\\logs\\a.log.old"), "a.log.old");
  EXPECT_EQ(CrashReportAttachmentName("plain.log"), "plain.txt");

  // An empty name falls back to the path after its last "\", or the whole path without one.
  const auto dir = fbtest::FreshDir("names");
  WriteFile(dir, "data.bin", "abc");
  const std::filesystem::path cwd = std::filesystem::current_path();
  // The bare name "data.bin" is found only from inside this directory. The working directory
  // belongs to the whole process, so it is put back before the checks.
  std::filesystem::current_path(dir);
  MailMessage mail;
  mail.AddAttachment(WindowsPath(dir / "data.bin"), "");
  mail.AddAttachment("data.bin", "");
  const std::string text = ReadAll(mail);
  std::filesystem::current_path(cwd);
  EXPECT_NE(text.find("Content-Type: multipart/mixed"), std::string::npos);
  size_t nNamed = 0;
  for (size_t at = 0; (at = text.find("filename=\"data.bin\"", at)) != std::string::npos; ++at) ++nNamed;
  EXPECT_EQ(nNamed, 2u) << text;
}

// One mail over STARTTLS to a sink of the test's own; the envelope both ways is the support
// address. A sink without STARTTLS gets no mail and the send ends within its time-outs.
TEST(ReportMail, DeliversOnlyOverStartTls) {
  const auto dir = fbtest::FreshDir("smtp");
  ASSERT_TRUE(fbtest::MakeTestCertificates(dir / "certs"));
  const auto log = WindowsPath(WriteFile(dir, "Fellbrook 3D Screensaver.log", "log text\n"));
  const auto dump = WindowsPath(WriteFile(dir, "minidump.dmp", "MDMP dump bytes"));
  {
    fbtest::LoopbackServer sink("smtp_sink.py", dir / "tls",
                                {"--cert", (dir / "certs/server.pem").string(), "--key",
                                 (dir / "certs/server-key.pem").string()});
    ASSERT_GT(sink.Port(), 0);
    // The message picks its server itself, so the route for that name and port has to stand before
    // Send.
    fbtest::RouteToLoopback("mail.quillmere.example", 25, sink, dir / "certs/ca.pem");
    MailMessage mail;
    ComposeCrashReportMail(mail, {log, dump}, "Fellbrook 3D Screensaver");
    mail.Send();
    ASSERT_TRUE(fbtest::WaitUntil([&] { return std::filesystem::exists(sink.Out() / "mail-1.eml"); }));
    EXPECT_EQ(fbtest::ReadWhole(sink.Out() / "mail-1.env"), "support@quillmere.example\nsupport@quillmere.example\n");
    const std::string eml = fbtest::ReadWhole(sink.Out() / "mail-1.eml");
    EXPECT_NE(eml.find("Subject: Crash report data\r\n"), std::string::npos) << eml;
    EXPECT_NE(eml.find("filename=\"Fellbrook 3D Screensaver.txt\""), std::string::npos);
    EXPECT_NE(eml.find("filename=\"minidump.dmp\""), std::string::npos);
    // Nine bytes encode to twelve characters, too short to be broken across lines, so one search
    // finds them.
    EXPECT_NE(eml.find(Base64Encode(reinterpret_cast<const unsigned char*>("log text\n"), 9)), std::string::npos);
  }
  {
    // Without the certificate arguments the sink offers no STARTTLS. Its own directory keeps the
    // first sink's mail-1 files out of the checks below.
    fbtest::LoopbackServer sink("smtp_sink.py", dir / "plain", {});
    ASSERT_GT(sink.Port(), 0);
    fbtest::RouteToLoopback("mail.quillmere.example", 25, sink, dir / "certs/ca.pem");
    MailMessage mail;
    ComposeCrashReportMail(mail, {log, dump}, "Fellbrook 3D Screensaver");
    // Taken after composing, so the limit covers Send alone.
    const auto start = std::chrono::steady_clock::now();
    mail.Send();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(61));
    EXPECT_FALSE(std::filesystem::exists(sink.Out() / "mail-1.eml"));
    EXPECT_FALSE(std::filesystem::exists(sink.Out() / "mail-1.env"));
  }
}

}  // namespace
