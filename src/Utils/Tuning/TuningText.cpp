// Loading and writing the tuning text, and saving it with backups.

#include <cmath>

#include "Platform/Files.h"
#include "Platform/Resources.h"
#include "Platform/Stdio.h"
#include "Utils/Helpers.h"
#include "Utils/Log.h"
#include "Utils/Tuning/TuningControl.h"
#include "Utils/Tuning/TuningStructLoader.h"

namespace {

// Backups run from .bak1, the newest, to .bak5, the oldest. SaveToFile writes the whole text to a
// .tmp file first, then shifts the backups up by one, copies the current file to .bak1 and at last
// moves the new text over it, so a failed write touches neither the file nor its backups.
const int kBackupCount = 5;

// The root passes an empty path, so its children get their bare name without a leading dot: "" and
// "Train" give "Train", then "Train" and "AnimSpeed" give "Train.AnimSpeed".
std::string ChildPath(const std::string& path, const std::string& name) {
  return path.empty() ? name : path + "." + name;
}

std::string BackupName(const std::string& fileName, int index) { return FormatString("%s.bak%i", fileName.c_str(), index); }

}  // namespace

// --- writing ---

void TuningControl::CBranch::WriteValues(std::FILE* pFile, const std::string& path) const {
  for (const auto& [name, pBranch] : m_branches) pBranch->WriteValues(pFile, ChildPath(path, name));
  for (const auto& [name, pLeaf] : m_leaves) pLeaf->WriteValues(pFile, ChildPath(path, name));
}

void TuningControl::CBranch::WriteState(std::FILE* pFile, const std::string& path) const {
  // Writes "%path " for an open branch. The root has no path to write, so its open state is left
  // out here and FinishLoading sets it after each load.
  if (m_open && !path.empty()) std::fprintf(pFile, "%%%s \n", path.c_str());
  for (const auto& [name, pBranch] : m_branches) pBranch->WriteState(pFile, ChildPath(path, name));
  for (const auto& [name, pLeaf] : m_leaves) pLeaf->WriteState(pFile, ChildPath(path, name));
}

void TuningControl::CLeaf::WriteValues(std::FILE* pFile, const std::string& path) const {
  const CLeafInfo& info = m_info;
  // A leaf that is commented, or whose first value is unused, still goes out in full behind a "#".
  // Only the first value decides this, so there must be at least one.
  std::fprintf(pFile, "%s%s%s", info.m_commented || !m_values.front().m_used ? "#" : "", path.c_str(),
               info.m_isArray ? "[]" : "");
  // Numbers with a ".", whatever the locale: the loader reads no other point.
  auto number = [](float v, int digits) { return FixedDecimal(static_cast<double>(v), digits); };
  for (size_t i = 0; i < m_values.size(); ++i)
    std::fprintf(pFile, "%s%s", i == 0 ? " " : "; ", number(m_values[i].m_value, 10).c_str());
  // The step is written as a power of ten, not as its exponent: -2 goes out as about 0.01. An
  // exponent of 0, a step of 1, is left out.
  if (info.m_stepExponent != 0)
    std::fprintf(pFile, " %s", number(std::pow(10.0f, static_cast<float>(info.m_stepExponent)), 10).c_str());
  if (info.m_hasMin || info.m_hasMax) {
    // The comma is written even when one bound is missing, because its place tells them apart: a
    // lone minimum stands before it, a lone maximum after it.
    std::fputs(" <", pFile);
    if (info.m_hasMin) std::fputs(number(info.m_min, 10).c_str(), pFile);
    std::fputs(", ", pFile);
    if (info.m_hasMax) std::fputs(number(info.m_max, 10).c_str(), pFile);
    std::fputs(">", pFile);
  }
  if (info.m_type == Float && info.m_precision != -5) std::fprintf(pFile, " (%i)", info.m_precision);
  if (info.m_type == Int) std::fputs(" (int)", pFile);
  if (info.m_type == Bool) std::fputs(" (bool)", pFile);
  for (const CLabel& label : info.m_labels)
    std::fprintf(pFile, " {%s = %s}", label.m_name.c_str(), number(label.m_value, 6).c_str());
  std::fputs("\n", pFile);
}

void TuningControl::CLeaf::WriteState(std::FILE* pFile, const std::string& path) const {
  // The "[]" matches the name WriteValues gives an array, and keeps this mark distinct from that
  // of a branch with the same path.
  if (m_info.m_isArray && m_open) std::fprintf(pFile, "%%%s[] \n", path.c_str());
}

// --- loading ---

bool TuningControl::LoadLines(const std::vector<std::string>& lines, int mode) {
  bool allParsed = true;
  for (const std::string& line : lines) {
    // The first line that fails ends the load. What the earlier lines changed stays, and
    // FinishLoading still runs.
    if (!m_pLoader->ParseLine(line, mode)) {
      allParsed = false;
      break;
    }
  }
  FinishLoading();
  return allParsed;
}

void TuningControl::FinishLoading() {
  m_root.SetOpen(true);
  // The selection waits until the lines are parsed, since the path may name nodes that those lines
  // create.
  SelectPath(m_pLoader->GetCursorPath(), -1);
}

bool TuningControl::LoadControlFile() {
  std::vector<std::string> lines;
  HRSRC hResource = FindResourceA(nullptr, MAKEINTRESOURCEA(108), "CONTROLFILE");
  if (hResource) {
    HGLOBAL hData = LoadResource(nullptr, hResource);
    const char* pText = static_cast<const char*>(LockResource(hData));
    // Resource data has no closing zero to rely on, so the length comes from SizeofResource.
    std::string text(pText, SizeofResource(nullptr, hResource));
    FreeResource(hData);
    size_t begin = 0;
    for (size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', begin)) {
      lines.emplace_back(text, begin, end - begin);
      begin = end + 1;
    }
    // The rest after the last newline is a line too, even when empty: "a\nb" gives "a" and "b",
    // "a\n" gives "a" and "". A "\r" before a newline stays in its line.
    lines.emplace_back(text, begin, std::string::npos);
  }
  // Runs without the resource too: with no lines it still opens the root and sets the selection,
  // and the method then returns false.
  bool allParsed = LoadLines(lines, 2);
  return hResource && allParsed;
}

bool TuningControl::LoadFile(const std::string& assetName, int mode) {
  std::vector<std::string> lines;
  ReadStringsFile(assetName, lines);
  return LoadLines(lines, mode);
}

// --- saving ---

bool TuningControl::SaveToFile(const std::string& fileName) {
  // The temporary file lies in the target's own directory, so the final move stays on one volume.
  std::string tmpName = fileName + ".tmp";
  std::FILE* pFile = fopen(tmpName.c_str(), "w");
  if (!pFile) return false;
  m_root.WriteValues(pFile, "");
  m_root.WriteState(pFile, "");
  if (!m_currentPath.empty()) std::fprintf(pFile, "(%s) \n", m_currentPath.c_str());
  // Buffered text may fail to reach the disk only at the flush or the close, so both results
  // count. The close stands first in the next line so that it runs even after an error.
  bool written = std::fflush(pFile) == 0 && !std::ferror(pFile);
  written = std::fclose(pFile) == 0 && written;
  if (!written) {
    // A short text must never replace the previous one.
    DeleteFileA(tmpName.c_str());
    CLog::Print(GetMainLog(), "Error: Failed to save tuning values: cannot write \"%s\".\n", tmpName.c_str());
    return false;
  }

  DeleteFileA(BackupName(fileName, kBackupCount).c_str());
  // Runs from the highest index down, .bak4 to .bak5 and lastly .bak1 to .bak2, so each move finds
  // its slot already passed on. Upwards, .bak1 would overwrite every later backup in turn. A move
  // whose source does not exist yet just fails.
  for (int i = kBackupCount - 1; i >= 1; --i)
    MoveFileExA(BackupName(fileName, i).c_str(), BackupName(fileName, i + 1).c_str(), MOVEFILE_REPLACE_EXISTING);
  // Copied, not moved: the previous file stays in place until the new one replaces it in one step.
  CopyFileA(fileName.c_str(), BackupName(fileName, 1).c_str(), FALSE);
  // A replace that fails is reported, not given as a save.
  if (!MoveFileExA(tmpName.c_str(), fileName.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    DeleteFileA(tmpName.c_str());
    CLog::Print(GetMainLog(), "Error: Failed to save tuning values: cannot replace \"%s\".\n", fileName.c_str());
    return false;
  }
  return true;
}
