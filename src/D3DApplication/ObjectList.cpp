/*
 * Turns pattern lines into a growing set of scene objects. LoadPatterns and SetHandler both lead
 * to Rebuild, so patterns and handler may arrive in either order.
 */
#include "D3DApplication/ObjectList.h"

#include "Scene/Scene.h"
#include "Utils/Helpers.h"
#include "Utils/Log.h"

#include <regex>

void CObjectList::LoadPatterns(const std::string& name) {
  std::vector<std::string> lines;
  ReadStringsFile(name, lines);
  m_patterns.insert(m_patterns.end(), lines.begin(), lines.end());
  if (m_handler) Rebuild();
}

void CObjectList::SetHandler(THandler handler) {
  m_handler = std::move(handler);
  Rebuild();
}

void CObjectList::Rebuild() {
  if (!m_pScene) return;
  for (const std::string& pattern : m_patterns) {
    std::regex expression;
    try {
      expression = std::regex(pattern, std::regex::ECMAScript);
    } catch (const std::regex_error&) {  // would end the scene's load: skipped with a line instead
      CLog::Print(GetMainLog(), "ERROR: object list pattern \"%s\" is not a valid expression\n", pattern.c_str());
      continue;
    }
    for (const auto& [name, pObject] : m_pScene->m_objects) {
      if (!pObject || pObject->GetType() != Object::TYPE_GEOM || !std::regex_match(name, expression)) continue;
      // A refused object is not remembered: another matching pattern or a later Rebuild offers it
      // again, so a handler must cope with seeing it more than once.
      if (m_selection.count(pObject) || !m_handler) continue;
      if (m_handler(pObject)) m_selection.insert(pObject);
    }
  }
}
