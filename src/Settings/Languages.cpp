/*
 * Parses an XML table into TinyXML documents and answers lookups by walking their elements
 * directly, without building an index. A loaded table fills the lists of languages and text
 * blocks, one of each is current, and a lookup scans the current block's Var elements for the key,
 * then takes the String of the current language. Keys and translations are UTF-8 in the table, so
 * text passes through UTF-16 on its way to or from a Windows code page. One mutex guards the lists
 * and the current pair; it is not recursive, so methods that hold it call only helpers that do not
 * lock.
 */
#include "Settings/Languages.h"

#include "Platform/CodePages.h"
#include "Platform/Files.h"
#include "Platform/Paths.h"
#include "Platform/Resources.h"
#include "Platform/Window.h"
#include "Platform/WindowSearch.h"
#include "Utils/Log.h"

#include <tinyxml.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>

namespace {

// The first call measures and the second fills. The length is passed explicitly, so no terminating
// zero is counted or stored. A failed conversion gives an empty string.
std::wstring ToWide(const std::string& text, UINT codePage) {
  if (text.empty()) return std::wstring();
  int length = MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(length > 0 ? length : 0, L'\0');
  if (length > 0) MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
  return wide;
}

std::string FromWide(const std::wstring& wide, UINT codePage) {
  if (wide.empty()) return std::string();
  int length = WideCharToMultiByte(codePage, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr,
                                   nullptr);
  std::string text(length > 0 ? length : 0, '\0');
  if (length > 0)
    WideCharToMultiByte(codePage, 0, wide.data(), static_cast<int>(wide.size()), text.data(), length, nullptr,
                        nullptr);
  return text;
}

// The whole file, found by the layer's path rules; false when it cannot be read.
bool ReadWholeFile(const std::string& path, std::string& bytes) {
  std::ifstream in(platform::HostPath(path), std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// The String of the Var for the language; a later String of one language replaces an earlier.
const TiXmlElement* FindString(const TiXmlElement* var, const char* language) {
  std::map<std::string, const TiXmlElement*> strings;
  for (const TiXmlElement* s = var->FirstChildElement("String"); s; s = s->NextSiblingElement("String"))
    if (const char* lang = s->Attribute("Lang")) strings[lang] = s;
  auto it = strings.find(language);
  return it == strings.end() ? nullptr : it->second;
}

// The parser steps over a UTF-8 sequence by the length its lead byte gives, without looking for
// the end: a sequence cut by a zero byte would step past it, into the rest of the file or past the
// buffer. So the text ends at its first zero byte, where the parser would end it anyway, followed
// by as many zero bytes as a sequence can step over.
constexpr size_t kLongestUtf8Sequence = 4;

// The parsed table, or null (logged) when the bytes are not an XML document.
std::unique_ptr<TiXmlDocument> ParseTable(const std::string& bytes, const std::string& source) {
  // Without a zero byte find returns npos, and substr then takes the whole text.
  std::string text = bytes.substr(0, bytes.find('\0'));
  text.append(kLongestUtf8Sequence, '\0');
  auto document = std::make_unique<TiXmlDocument>("Languages.xml");
  document->Parse(text.c_str(), nullptr, TIXML_ENCODING_UTF8);
  if (!document->Error()) return document;
  CLog::Print(GetMainLog(), "Error: Can't parse the language table (%s): %s (line %i)\n", source.c_str(),
              document->ErrorDesc(), document->ErrorRow());
  return nullptr;
}

const char* AttributeOrEmpty(const TiXmlElement* element, const char* name) {
  const char* value = element ? element->Attribute(name) : nullptr;
  return value ? value : "";
}

}  // namespace

std::string AnsiToUtf8(const std::string& text) { return FromWide(ToWide(text, CP_ACP), CP_UTF8); }

// Goes through UTF-16, as Windows has no direct conversion between two code pages. A character the
// target page lacks is replaced by a similar or default one.
std::string Utf8ToCodePage(const std::string& text, UINT codePage) {
  return FromWide(ToWide(text, CP_UTF8), codePage == 0 ? CP_ACP : codePage);
}

// The order matters: Load makes the first language current, and SetLanguage then replaces it. In a
// table without "en" the first language stays.
CLanguages::CLanguages(const std::string& filePath, unsigned resourceNumber) {
  Load(filePath, resourceNumber);
  SetLanguage("en");
}

// Defined here because the header only declares TiXmlDocument, and unique_ptr needs the complete
// type to delete it.
CLanguages::~CLanguages() = default;

bool CLanguages::Load(const std::string& filePath, unsigned resourceNumber) {
  {
    // The lock ends with this block because LoadDocument takes the same mutex; holding it longer
    // would deadlock. If loading then fails, the first language and block of an earlier load are
    // current, or null when there was none.
    std::lock_guard<std::mutex> lock(m_mutex);
    SelectLanguage(m_languages.empty() ? nullptr : m_languages.front());
    m_pCurrentTextBlock = m_textBlocks.empty() ? nullptr : m_textBlocks.front();
  }

  if (GetFileAttributesA(filePath.c_str()) != INVALID_FILE_ATTRIBUTES) {
    std::string bytes;
    std::string source = "\"" + filePath + "\"";
    if (!ReadWholeFile(filePath, bytes))
      CLog::Print(GetMainLog(), "Error: Can't read the language table (%s)\n", source.c_str());
    else if (std::unique_ptr<TiXmlDocument> document = ParseTable(bytes, source))
      return LoadDocument(std::move(document), source);
    // An unusable file gives way to the built-in table.
  }

  std::string source = "resource " + std::to_string(resourceNumber);
  HRSRC resource = FindResourceA(nullptr, MAKEINTRESOURCEA(resourceNumber), RT_RCDATA);
  if (!resource) {
    CLog::Print(GetMainLog(), "Error: Can't find the language table (%s)\n", source.c_str());
    return false;
  }
  DWORD size = SizeofResource(nullptr, resource);
  const char* data = static_cast<const char*>(LockResource(LoadResource(nullptr, resource)));
  if (size == 0 || !data) {
    CLog::Print(GetMainLog(), "Error: The language table (%s) is empty\n", source.c_str());
    return false;
  }
  // Resource bytes carry a size but no terminating zero, so they are copied into a string of
  // exactly that size before parsing.
  std::unique_ptr<TiXmlDocument> document = ParseTable(std::string(data, size), source);
  return document && LoadDocument(std::move(document), source);
}

// Checks the document before touching any member, so a rejected one is destroyed with no pointer
// into it left behind. Accepted tables add to the lists, which is why each document is kept for
// the object's lifetime.
bool CLanguages::LoadDocument(std::unique_ptr<TiXmlDocument> document, const std::string& source) {
  const TiXmlElement* root = document->FirstChildElement("Root");
  const TiXmlElement* languages = root ? root->FirstChildElement("Languages") : nullptr;
  if (!languages || !languages->FirstChildElement("Language")) {
    CLog::Print(GetMainLog(), "Error: The language table (%s) lists no languages\n", source.c_str());
    return false;
  }
  std::lock_guard<std::mutex> lock(m_mutex);
  for (const TiXmlElement* l = languages->FirstChildElement("Language"); l; l = l->NextSiblingElement("Language"))
    m_languages.push_back(l);
  for (const TiXmlElement* b = root->FirstChildElement("TextBlock"); b; b = b->NextSiblingElement("TextBlock"))
    m_textBlocks.push_back(b);
  SelectLanguage(m_languages.front());
  m_pCurrentTextBlock = m_textBlocks.empty() ? nullptr : m_textBlocks.front();
  // Moving the unique_ptr leaves the document at its address, so the element pointers stored above
  // stay valid.
  m_documents.push_back(std::move(document));
  return true;
}

// The caller holds the mutex. A null language, or one without a usable code page, leaves the
// platform's ANSI code page as it was.
void CLanguages::SelectLanguage(const TiXmlElement* language) {
  m_pCurrentLanguage = language;
  // Translations come in the language's code page, and the window functions take that page.
  if (unsigned codePage = CodePageLocked()) platform::SetAnsiCodePage(codePage);
}

bool CLanguages::SetLanguage(const std::string& tag) {
  std::lock_guard<std::mutex> lock(m_mutex);
  for (const TiXmlElement* language : m_languages) {
    if (tag == AttributeOrEmpty(language, "Tag")) {
      SelectLanguage(language);
      return true;
    }
  }
  return false;
}

bool CLanguages::SetTextBlock(const std::string& tag) {
  std::lock_guard<std::mutex> lock(m_mutex);
  for (const TiXmlElement* block : m_textBlocks) {
    if (tag == AttributeOrEmpty(block, "Tag")) {
      m_pCurrentTextBlock = block;
      return true;
    }
  }
  return false;
}

std::string CLanguages::GetLanguageTag() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return AttributeOrEmpty(m_pCurrentLanguage, "Tag");
}

std::string CLanguages::GetLanguageName() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return AttributeOrEmpty(m_pCurrentLanguage, "Name");
}

unsigned CLanguages::GetCodePage() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return CodePageLocked();
}

// The caller holds the mutex. "1251" gives 1251; a missing attribute reads as an empty string, for
// which sscanf does not return 1, so the result is 0.
unsigned CLanguages::CodePageLocked() const {
  unsigned codePage = 0;
  if (std::sscanf(AttributeOrEmpty(m_pCurrentLanguage, "Codepage"), "%u", &codePage) != 1) return 0;
  return codePage;
}

// Sets out to the English text first, so each early return leaves a usable result. The key is
// converted to UTF-8 once, before the scan, and the first Var that matches decides.
bool CLanguages::Translate(const std::string& text, std::string& out) const {
  out = text;
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!m_pCurrentLanguage || !m_pCurrentTextBlock) return false;
  const char* language = m_pCurrentLanguage->Attribute("Tag");
  if (!language) return false;
  std::string key = AnsiToUtf8(text);
  for (const TiXmlElement* var = m_pCurrentTextBlock->FirstChildElement("Var"); var;
       var = var->NextSiblingElement("Var")) {
    const char* tag = var->Attribute("Tag");
    if (!tag) return false;
    if (key != tag) continue;
    const TiXmlElement* string = FindString(var, language);
    const char* translation = string ? string->Attribute("Text") : nullptr;
    if (!translation) return false;
    // Converted while the lock is still held, so the translation and the code page belong to the
    // same language.
    out = Utf8ToCodePage(translation, CodePageLocked());
    return true;
  }
  CLog::Print(GetMainLog(), "Can't translate string \"%s\"\n", text.c_str());
  return false;
}

std::string CLanguages::TranslateText(const std::string& text) const {
  std::string translation;
  Translate(text, translation);
  return translation;
}

// Each text is looked up as an English key, so the windows must still show English when this runs;
// one without a translation is left alone. Texts longer than 1023 bytes are cut before the lookup
// and so match only a key equal to the cut text.
void CLanguages::TranslateWindow(HWND hWnd) const {
  auto translateOne = [this](HWND window) {
    char text[1024];
    GetWindowTextA(window, text, sizeof(text));
    std::string translation;
    // Translate has released the mutex by now. SetWindowTextA sends a message to the window, whose
    // handler may therefore call back into this object without deadlock.
    if (Translate(text, translation)) SetWindowTextA(window, translation.c_str());
  };
  translateOne(hWnd);
  // Walks the direct children in Z order; their own children are not visited.
  for (HWND child = GetTopWindow(hWnd); child; child = GetWindow(child, GW_HWNDNEXT)) translateOne(child);
}

std::wstring CLanguages::GetWideText(const std::string& key) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_pCurrentLanguage && m_pCurrentTextBlock) {
    const char* language = AttributeOrEmpty(m_pCurrentLanguage, "Tag");
    for (const TiXmlElement* var = m_pCurrentTextBlock->FirstChildElement("Var"); var;
         var = var->NextSiblingElement("Var")) {
      if (key != AttributeOrEmpty(var, "Tag")) continue;
      const TiXmlElement* string = FindString(var, language);
      // Cut to 256 UTF-16 units. A String without a Text attribute gives an empty result, not the
      // placeholder, which is kept for a missing Var or String.
      if (string) return ToWide(AttributeOrEmpty(string, "Text"), CP_UTF8).substr(0, 256);
      break;
    }
  }
  return L"translate me!";
}

// Takes no lock itself, since both methods it calls do. The limit of 1023 counts bytes after
// conversion: 256 characters of two bytes each give 512 and pass whole.
std::string CLanguages::GetText(const std::string& key) const {
  std::wstring wide = GetWideText(key);
  if (wide.empty()) return std::string();
  return FromWide(wide, GetCodePage()).substr(0, 1023);
}
