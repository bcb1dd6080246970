#pragma once
// The line parser of the tuning text. Each line is parsed alone and applied to the tree at once.
// Line kinds, tried in this order:
//   value line   ["#"] path ["[]"] values [step] [range] [type] {label}
//                  values = (number | "inf") {";" number}; range = "<" [number] "," [number] ">";
//                  type = "(" (identifier | integer) ")"; label = "{" identifier "=" number "}"
//   state line   "%" path ["[]"]          opens an existing branch, or an array leaf
//   cursor line  "(" path ")"             the panel cursor's path
//   comment line "\", "/" or ";" and anything after
//   empty line   nothing, or "\n" or "\r" first
// Names are letters, digits and "_"; blanks may stand between items. The grammar itself lives in
// the source file only.

#include <memory>
#include <string>
#include <vector>

#include "Utils/Tuning/TuningControl.h"

// Logs "<name> : Error: Expected command or object tag [Line: 1; Column: c]" when anything but
// blanks follows position up to end, c being the column of position in the line from begin;
// true when it did.
bool ReportTrailingText(const char* name, const char* begin, const char* position, const char* end);

class TuningControl::CStructLoader {
public:
  // A loader that applies lines to root.
  CStructLoader(CBranch& root, int mode);
  ~CStructLoader();
  CStructLoader(const CStructLoader&) = delete;
  CStructLoader& operator=(const CStructLoader&) = delete;

  // Parses and applies one line in mode (see TuningControl::LoadFile); true when the line is
  // empty or one of the line kinds matched a prefix of it.
  bool ParseLine(const std::string& line, int mode);
  // The path names of the last cursor line parsed, kept across lines.
  const std::vector<std::string>& GetCursorPath() const { return m_cursorPath; }

private:
  struct CGrammar;

  void Reset();
  void ApplyValueLine();
  void ApplyStateLine();

  CBranch& m_root;
  int m_mode;
  CLeafInfo m_info;                     // the info of the value line being read
  std::vector<float> m_numbers;         // its values
  std::vector<std::string> m_pathNames;
  std::string m_labelName;              // the label being read
  std::vector<std::string> m_cursorPath;
  std::unique_ptr<CGrammar> m_pGrammar;
};
