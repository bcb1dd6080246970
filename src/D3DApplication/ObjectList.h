#pragma once
// Geometry objects of a loaded scene picked by regular expressions over their whole names; each
// newly found one is offered to the scene code's handler, and kept once it accepts it.

#include <functional>
#include <set>
#include <string>
#include <vector>

class Object;
class Scene;

class CObjectList {
 public:
  using THandler = std::function<bool(Object*)>;

  // Searches pScene (not owned; may be null); no patterns, no handler.
  explicit CObjectList(Scene* pScene) : m_pScene(pScene) {}
  virtual ~CObjectList() = default;

  // Appends the lines of the named text list as patterns, then rebuilds when a handler is set.
  virtual void LoadPatterns(const std::string& name);
  // Replaces the handler and rebuilds.
  void SetHandler(THandler handler);
  // Offers every geometry object whose whole name matches a pattern and that is not selected
  // yet to the handler; the ones it accepts join the selection, which is never cleared. A
  // pattern that is no regular expression is logged and matches nothing.
  void Rebuild();

  const std::set<Object*>& GetSelection() const { return m_selection; }
  const std::vector<std::string>& GetPatterns() const { return m_patterns; }

 private:
  Scene* m_pScene;
  THandler m_handler;
  std::vector<std::string> m_patterns;
  std::set<Object*> m_selection;
};
