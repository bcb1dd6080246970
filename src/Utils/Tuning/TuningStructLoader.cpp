// The grammar of the tuning text's lines (Spirit Classic; kept out of every header).

#include "Utils/Tuning/TuningStructLoader.h"

#include <boost/spirit/include/classic_core.hpp>
#include <cctype>
#include <cmath>

#include "Utils/Log.h"

namespace sp = boost::spirit::classic;

namespace {

const int kTabWidth = 4;

// The 1-based column of position in a line, tabs advancing to the next stop.
unsigned ColumnAt(const char* begin, const char* position) {
  unsigned column = 1;
  for (const char* p = begin; p != position; ++p)
    column = *p == '\t' ? column + kTabWidth - (column - 1) % kTabWidth : column + 1;
  return column;
}

std::string Joined(const std::vector<std::string>& names) {
  std::string path;
  for (const std::string& name : names) path += (path.empty() ? "" : ".") + name;
  return path;
}

}  // namespace

bool ReportTrailingText(const char* name, const char* begin, const char* position, const char* end) {
  const char* rest = position;
  while (rest != end && std::isspace(static_cast<unsigned char>(*rest))) ++rest;
  if (rest == end) return false;
  // Each line is parsed alone, so it is always line 1.
  CLog::Print(GetMainLog(), "%s : %s [Line: %u; Column: %u]\n", name, "Error: Expected command or object tag", 1u,
              ColumnAt(begin, position));
  return true;
}

struct TuningControl::CStructLoader::CGrammar {
  using Rule = sp::rule<sp::phrase_scanner_t>;

  Rule valueLine, stateLine, cursorLine, commentLine;
  const char* m_pValueLineEnd = nullptr;  // just after the value line's last item
  const char* m_pNameEnd = nullptr;       // just after the path's last name read (the line ends in a 0)
  // An optional group's items wait here until the whole group has matched: a group that fails
  // part-way leaves nothing behind.
  bool m_hasMin = false, m_hasMax = false;
  float m_min = 0, m_max = 0;
  std::string m_typeName;  // empty: the type group held an integer
  int m_precision = 0;
  float m_labelValue = 0;

  explicit CGrammar(CStructLoader& s) {
    using sp::ch_p;
    using sp::eps_p;
    using sp::int_p;
    using sp::lexeme_d;
    using sp::range_p;
    using sp::real_p;
    using sp::str_p;

    auto addName = [this, &s](const char* first, const char* last) {
      s.m_pathNames.emplace_back(first, last);
      m_pNameEnd = last;
    };
    auto nameChar = range_p('a', 'z') | range_p('A', 'Z') | range_p('0', '9') | ch_p('_');
    auto name = lexeme_d[+nameChar];
    auto identifier = lexeme_d[(range_p('a', 'z') | range_p('A', 'Z') | ch_p('_')) >> *nameChar];
    // Blanks may stand beside a path's dots. In a value line a "." that no name and no value
    // follow starts the value instead, as in "A.b .5", and so does a "." with a blank before it
    // and a digit right after it, as in "A.b .5 .25", a value and its step.
    auto valueStart = real_p | str_p("inf");
    auto path = name[addName] >> *('.' >> name[addName]);
    auto notNumberAfterBlank = [this] {
      const char* p = m_pNameEnd;
      if (!std::isblank(static_cast<unsigned char>(*p))) return true;
      while (std::isblank(static_cast<unsigned char>(*p))) ++p;
      return !(p[0] == '.' && std::isdigit(static_cast<unsigned char>(p[1])));
    };
    auto valuePath = name[addName] >> *(eps_p(notNumberAfterBlank) >>
                                         eps_p('.' >> name >> ('.' | str_p("[]") | valueStart)) >> '.' >> name[addName]);
    auto markArray = [&s](const char*, const char*) { s.m_info.m_isArray = true; };

    auto markCommented = [&s](char) {
      if (s.m_mode != 1) s.m_info.m_commented = true;
    };
    auto addValue = [&s](double v) {
      if (!s.m_numbers.empty() && !s.m_info.m_isArray) {
        CLog::Print(GetMainLog(), "Ошибка файла настроек: невекторный параметр содержит более одного значения.\n");
        s.m_numbers.clear();
      }
      s.m_numbers.push_back(static_cast<float>(v));
    };
    auto addInf = [&s](const char*, const char*) { s.m_numbers.push_back(0.0f); };
    auto setStep = [&s](double v) {
      float x = static_cast<float>(v);
      // Single precision on purpose: log10f(0.001f) is -3, the double logarithm truncates to -2.
      // A step too large for a float is no step, as one too small is.
      s.m_info.m_stepExponent = std::isfinite(x) && x >= 1e-10f ? static_cast<int>(std::log10(x)) : 0;
    };
    auto openRange = [this](char) { m_hasMin = m_hasMax = false; };
    auto readMin = [this](double v) { m_min = static_cast<float>(v), m_hasMin = true; };
    auto readMax = [this](double v) { m_max = static_cast<float>(v), m_hasMax = true; };
    auto setRange = [this, &s](const char*, const char*) {
      if (m_hasMin) s.m_info.m_min = m_min, s.m_info.m_hasMin = true;
      if (m_hasMax) s.m_info.m_max = m_max, s.m_info.m_hasMax = true;
    };
    auto readTypeName = [this](const char* first, const char* last) { m_typeName.assign(first, last); };
    auto readPrecision = [this](int precision) { m_typeName.clear(), m_precision = precision; };
    auto setType = [this, &s](const char*, const char*) {
      if (m_typeName.empty()) {
        s.m_info.m_precision = m_precision;
      } else if (m_typeName == "bool") {
        s.m_info.m_type = Bool;
      } else if (m_typeName == "int") {
        s.m_info.m_type = Int;
      } else {
        if (m_typeName != "float")
          CLog::Print(GetMainLog(), "Ошибка файла настроек: неизвестный тип параметра: %s \n", m_typeName.c_str());
        s.m_info.m_type = Float;
      }
    };
    auto readLabelName = [&s](const char* first, const char* last) { s.m_labelName.assign(first, last); };
    auto readLabelValue = [this](double v) { m_labelValue = static_cast<float>(v); };
    auto addLabel = [this, &s](const char*, const char*) { s.m_info.m_labels.push_back({s.m_labelName, m_labelValue}); };
    auto markEnd = [this](const char*, const char* last) { m_pValueLineEnd = last; };
    auto clearPath = [&s](char) {
      s.m_pathNames.clear();
      s.m_info.m_isArray = false;
    };

    valueLine = (!ch_p('#')[markCommented] >> valuePath >> !str_p("[]")[markArray] >>
                 (real_p[addValue] | str_p("inf")[addInf]) >> *(';' >> real_p[addValue]) >>
                 !real_p[setStep] >>
                 !(ch_p('<')[openRange] >> !real_p[readMin] >> ',' >> !real_p[readMax] >> '>')[setRange] >>
                 !('(' >> (identifier[readTypeName] | int_p[readPrecision]) >> ')')[setType] >>
                 *('{' >> identifier[readLabelName] >> '=' >> real_p[readLabelValue] >> '}')[addLabel])[markEnd];
    stateLine = ch_p('%')[clearPath] >> path >> !str_p("[]")[markArray];
    cursorLine = ch_p('(')[clearPath] >> path >> ')';
    commentLine = ch_p('\\') | '/' | ';';
  }
};

TuningControl::CStructLoader::CStructLoader(CBranch& root, int mode)
    : m_root(root), m_mode(mode), m_pGrammar(std::make_unique<CGrammar>(*this)) {}

TuningControl::CStructLoader::~CStructLoader() = default;

void TuningControl::CStructLoader::Reset() {
  m_info = CLeafInfo();
  m_numbers.clear();
  m_pathNames.clear();
}

bool TuningControl::CStructLoader::ParseLine(const std::string& line, int mode) {
  if (line.empty() || line[0] == '\n' || line[0] == '\r') return true;
  m_mode = mode;
  Reset();
  const char* begin = line.data();
  const char* end = begin + line.size();

  if (sp::parse(begin, end, m_pGrammar->valueLine, sp::space_p).hit) {
    ReportTrailingText("Get", begin, m_pGrammar->m_pValueLineEnd, end);
    ApplyValueLine();
    return true;
  }
  Reset();
  if (sp::parse(begin, end, m_pGrammar->stateLine, sp::space_p).hit) {
    ApplyStateLine();
    return true;
  }
  if (sp::parse(begin, end, m_pGrammar->cursorLine, sp::space_p).hit) {
    m_cursorPath = m_pathNames;
    return true;
  }
  return sp::parse(begin, end, m_pGrammar->commentLine, sp::space_p).hit;
}

void TuningControl::CStructLoader::ApplyValueLine() {
  if (m_mode == 0 && m_info.m_commented) {
    Reset();
    return;
  }
  std::span<const std::string> branches(m_pathNames.data(), m_pathNames.size() - 1);
  if (CBranch* pBranch = m_root.FindBranchByPath(branches); pBranch && pBranch->FindLeaf(m_pathNames.back()))
    CLog::Print(GetMainLog(), "ошибка файла настроек: неуникальное имя параметра ...%s\n",
                Joined(m_pathNames).c_str());
  m_root.CreateLeaf(m_pathNames, m_info, m_numbers);
  Reset();
}

void TuningControl::CStructLoader::ApplyStateLine() {
  CNode* pNode = m_info.m_isArray ? static_cast<CNode*>(m_root.FindLeafByPath(m_pathNames))
                                  : m_root.FindBranchByPath(m_pathNames);
  if (pNode) pNode->SetOpen(true);
}
