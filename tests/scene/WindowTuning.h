#pragma once
// A tuning set with a material bound under "Windows.", kept apart from the Xlib headers of the
// picture tests (both name a Font).

#include <memory>
#include <string>
#include <vector>

class Material;
class TuningControl;

class WindowTuning {
 public:
  // Loads the lines, then binds the material's chosen technique under "Windows.".
  WindowTuning(Material& material, const std::vector<std::string>& lines);
  ~WindowTuning();
  // A change as the tuning panel makes it.
  void Set(const std::string& key, float value);

 private:
  std::unique_ptr<TuningControl> m_pTuning;
};
