#pragma once
// The language table: the programs' English texts looked up in the chosen language and
// converted to its Windows code page for the ANSI window functions.

#include "Platform/Types.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

class TiXmlDocument;
class TiXmlElement;

class CLanguages {
 public:
  // Loads the table (see Load) and selects English when the table has it.
  CLanguages(const std::string& filePath, unsigned resourceNumber);
  CLanguages(const CLanguages&) = delete;
  CLanguages& operator=(const CLanguages&) = delete;
  ~CLanguages();

  // Reads the table from the file when it exists, else from the RT_RCDATA resource with the
  // number, and makes its first language and block current. A missing or unreadable table is
  // logged and returns false; lookups then keep every text English.
  bool Load(const std::string& filePath, unsigned resourceNumber);

  // Makes the language with the tag current and sets the layer's ANSI code page to its code
  // page; false, changing nothing, when the table has no such language.
  bool SetLanguage(const std::string& tag);
  // Makes the text block with the tag current; false, changing nothing, when there is none.
  bool SetTextBlock(const std::string& tag);
  // The current language's tag, empty when there is none.
  std::string GetLanguageTag() const;
  // The current language's own name, empty when there is none.
  std::string GetLanguageName() const;
  // The current language's code page; 0 when it is missing or not a number.
  unsigned GetCodePage() const;

  // Sets out to the translation of the English text (in the ANSI code page) into the current
  // language, in its code page, and returns true. Otherwise out holds the English text and the
  // result is false; a text the current block does not know is logged. Safe from any thread.
  bool Translate(const std::string& text, std::string& out) const;
  // The translation of the English text, or the text itself when there is none.
  std::string TranslateText(const std::string& text) const;
  // Replaces the texts of the window and of its direct children by their translations.
  void TranslateWindow(HWND hWnd) const;

  // The current language's text for the key, compared with the table's UTF-8 directly, or
  // L"translate me!" when the block has no such text.
  std::wstring GetWideText(const std::string& key) const;
  // GetWideText converted to the current code page; empty when that is empty.
  std::string GetText(const std::string& key) const;

 private:
  bool LoadDocument(std::unique_ptr<TiXmlDocument> document, const std::string& source);
  void SelectLanguage(const TiXmlElement* language);
  unsigned CodePageLocked() const;

  std::vector<std::unique_ptr<TiXmlDocument>> m_documents;  // the element lists point into them
  std::vector<const TiXmlElement*> m_languages;
  std::vector<const TiXmlElement*> m_textBlocks;
  const TiXmlElement* m_pCurrentLanguage = nullptr;
  const TiXmlElement* m_pCurrentTextBlock = nullptr;
  // The tray-menu thread translates too: guards the current language and block.
  mutable std::mutex m_mutex;
};

// The text converted from the ANSI code page to UTF-8.
std::string AnsiToUtf8(const std::string& text);
// The UTF-8 text converted to the code page (0: the ANSI code page).
std::string Utf8ToCodePage(const std::string& text, UINT codePage);
