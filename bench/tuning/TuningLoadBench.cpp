// Times loading and saving a tuning text of 50,000 lines, beside a plain strtof pass over the
// same lines. Usage: tuning_load_bench [lines]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "Utils/Tuning/TuningControl.h"

namespace {

// Value lines of every form, 40 leaves to a branch three deep, then state lines and a cursor.
std::vector<std::string> MakeText(int count) {
  std::vector<std::string> lines;
  char line[256];
  // The three kinds of line add up to count: 50,000 gives 500 state lines, 49,499 value lines and
  // one cursor line.
  int states = count / 100;
  for (int i = 0; i < count - states - 1; ++i) {
    int branch = i / 40;
    const char* name = "Group%03d.Part%02d.Item%02d.Value%02d";
    char key[96];
    std::snprintf(key, sizeof key, name, branch / 100, branch / 10 % 10, branch % 10, i % 40);
    // As 5 divides 40, a leaf number has the same form in every branch: Value07 is a bool line
    // throughout.
    switch (i % 5) {
      case 0: std::snprintf(line, sizeof line, "%s %.10f 0.0099999998 <0.0000000000, 1.0000000000> (-3)", key, (i % 100) * 0.01); break;
      case 1: std::snprintf(line, sizeof line, "#%s %.10f 10.0000000000 <0.0000000000, > (int)", key, double(i % 300)); break;
      case 2: std::snprintf(line, sizeof line, "%s 1.0000000000 (bool)", key); break;
      case 3: std::snprintf(line, sizeof line, "%s[] 1.0000000000; 2.5000000000; -3.0000000000", key); break;
      default: std::snprintf(line, sizeof line, "#%s 1.0000000000 {NONE = 0.000000} {EXP = 1.000000} {EXP2 = 2.000000}", key);
    }
    lines.push_back(line);
  }
  for (int i = 0; i < states; ++i) {
    // The doubled percent sign prints one. The names repeat after 100 lines, so 500 state lines
    // name each Group and Part pair five times.
    std::snprintf(line, sizeof line, "%%Group%03d.Part%02d ", i % 10, i / 10 % 10);
    lines.push_back(line);
  }
  lines.push_back("(Group000.Part00.Item00) ");
  return lines;
}

double Milliseconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

}  // namespace

int main(int argc, char** argv) {
  // Text that is not a number gives 0, which leaves only the cursor line.
  int count = argc > 1 ? std::atoi(argv[1]) : 50000;
  std::vector<std::string> lines = MakeText(count);

  auto start = std::chrono::steady_clock::now();
  // Printed at the end, so the compiler can't drop the parsing as unused work.
  double sum = 0;
  for (const std::string& line : lines) {
    // Keys hold no blanks, so the first blank precedes the first number. State and cursor lines
    // have nothing after it and add 0.
    size_t blank = line.find(' ');
    if (blank != std::string::npos) sum += std::strtof(line.c_str() + blank, nullptr);
  }
  double reference = Milliseconds(std::chrono::steady_clock::now() - start);

  TuningControl tuning;
  // Restarted after the constructor, which therefore stays out of the load time.
  start = std::chrono::steady_clock::now();
  bool loaded = tuning.LoadLines(lines, 2);
  double load = Milliseconds(std::chrono::steady_clock::now() - start);

  std::filesystem::path file = std::filesystem::temp_directory_path() / "tuning_load_bench_values.txt";
  start = std::chrono::steady_clock::now();
  bool saved = tuning.SaveToFile(file.string());
  double save = Milliseconds(std::chrono::steady_clock::now() - start);
  // Removing a name that doesn't exist is no error, so the list may go beyond what the save wrote.
  for (const char* suffix : {"", ".bak1", ".bak2", ".bak3", ".bak4", ".bak5"})
    std::filesystem::remove(file.string() + suffix);

  std::printf("lines:             %zu%s\n", lines.size(), loaded ? "" : " (a line stopped the load!)");
  std::printf("plain strtof pass: %8.2f ms (checksum %.1f)\n", reference, sum);
  std::printf("load:              %8.2f ms (%.2f us a line, %.1fx the plain pass)\n", load, load * 1000 / lines.size(),
              load / reference);
  std::printf("save:              %8.2f ms%s\n", save, saved ? "" : " (failed!)");
  std::printf("load within 1 s:   %s\n", load < 1000 ? "yes" : "NO");
  // The limit stays at 1000 ms whatever line count is passed, and a slow load fails the run just
  // as a failed save does.
  return loaded && saved && load < 1000 ? 0 : 1;
}
