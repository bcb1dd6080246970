#pragma once
// A decimal-comma process locale for one test, as the dialog toolkit sets it from a German,
// French or Russian environment: German, built once per process into the test root with
// localedef (the base system generates no such locale). "C" again when the object goes.

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <string>

#include "TestRoot.h"

namespace fbtest {

class CDecimalCommaLocale {
 public:
  CDecimalCommaLocale() {
    static const std::filesystem::path dir = [] {
      std::filesystem::path d = FreshDir("locales");
      const std::string command = "localedef -i de_DE -f UTF-8 '" + (d / "de_DE.UTF-8").string() + "' >/dev/null 2>&1";
      // localedef answers 1 for warnings alone; whether the locale loads is what counts.
      (void)std::system(command.c_str());
      return d;
    }();
    const char* before = std::getenv("LOCPATH");
    const std::string saved = before ? before : "";
    setenv("LOCPATH", dir.c_str(), 1);
    m_active = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
    if (before) setenv("LOCPATH", saved.c_str(), 1);
    else unsetenv("LOCPATH");
    EXPECT_TRUE(m_active) << "no de_DE.UTF-8 locale could be built in " << dir << " (package locales)";
  }
  ~CDecimalCommaLocale() { std::setlocale(LC_ALL, "C"); }
  CDecimalCommaLocale(const CDecimalCommaLocale&) = delete;
  CDecimalCommaLocale& operator=(const CDecimalCommaLocale&) = delete;

  // The locale is in force.
  bool Active() const { return m_active; }

 private:
  bool m_active = false;
};

}  // namespace fbtest
