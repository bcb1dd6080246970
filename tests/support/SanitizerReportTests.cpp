// The sanitizer build's test launcher: a fault in the test's own process or in a child it starts
// and never checks turns the test red, with the report in its output; a clean run stays green.

#include <sys/wait.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "Spawn.h"
#include "TestRoot.h"

namespace {

struct LaunchResult {
  int status = -1;
  std::string output;
};

LaunchResult Launch(const std::vector<std::string>& faultArgs, const std::string& name) {
  const std::filesystem::path dir = fbtest::FreshDir(name);
  std::vector<std::string> argv = {fbtest::SourcePath("scripts/with-sanitizer-reports.sh").string(),
                                   (dir / "reports").string(), fbtest::BuildPath("tests/fb_sanitizer_fault").string()};
  argv.insert(argv.end(), faultArgs.begin(), faultArgs.end());
  const std::filesystem::path output = dir / "output.txt";
  // The launcher's own settings, not those of the launcher running this test.
  const pid_t pid = fbtest::Spawn(argv, fbtest::EnvironmentWith({}, {"-ASAN_OPTIONS", "-LSAN_OPTIONS", "-UBSAN_OPTIONS",
                                                                    "-FELLBROOK_UBSAN_LOG"}),
                                  {}, output);
  LaunchResult result;
  if (pid <= 0 || waitpid(pid, &result.status, 0) != pid) return result;
  std::ifstream in(output);
  std::stringstream text;
  text << in.rdbuf();
  result.output = text.str();
  return result;
}

struct FaultCase {
  const char* fault;
  const char* report;  // what the test's output must show
};

const FaultCase kFaults[] = {
    {"overflow", "heap-buffer-overflow"},
    {"use-after-free", "heap-use-after-free"},
    {"leak", "detected memory leaks"},
    {"undefined", "signed-integer-overflow"},
};

TEST(SanitizerReports, AFaultFailsTheTestInItsOwnProcessAndInAnUncheckedChild) {
  for (const FaultCase& c : kFaults) {
    for (const bool child : {false, true}) {
      SCOPED_TRACE(std::string(c.fault) + (child ? " in a child" : " in the process"));
      const LaunchResult result =
          Launch(child ? std::vector<std::string>{"child", c.fault} : std::vector<std::string>{c.fault},
                 std::string(c.fault) + (child ? "-child" : ""));
      ASSERT_TRUE(WIFEXITED(result.status)) << result.output;
      EXPECT_NE(WEXITSTATUS(result.status), 0) << result.output;
      EXPECT_NE(result.output.find(c.report), std::string::npos) << result.output;
      EXPECT_NE(result.output.find("the test fails"), std::string::npos) << result.output;
    }
  }
}

TEST(SanitizerReports, ACleanRunPassesWithNoReport) {
  for (const bool child : {false, true}) {
    SCOPED_TRACE(child ? "in a child" : "in the process");
    const LaunchResult result =
        Launch(child ? std::vector<std::string>{"child", "clean"} : std::vector<std::string>{"clean"},
               child ? "clean-child" : "clean");
    ASSERT_TRUE(WIFEXITED(result.status)) << result.output;
    EXPECT_EQ(WEXITSTATUS(result.status), 0) << result.output;
    EXPECT_EQ(result.output.find("sanitizer report"), std::string::npos) << result.output;
  }
}

// The runtime's guess of a dynamic TLS block's bounds, fed an allocator header, crashed the leak
// checker at exit; the launcher's settings leave those blocks to the heap scan.
TEST(SanitizerReports, ALiveThreadsDynamicTlsAtAPagesSixteenthByteLeavesTheLeakCheckWhole) {
  const LaunchResult result = Launch({"dynamic-tls"}, "dynamic-tls");
  ASSERT_TRUE(WIFEXITED(result.status)) << result.output;
  EXPECT_EQ(WEXITSTATUS(result.status), 0) << result.output;  // 3: the block was not placed
  EXPECT_EQ(result.output.find("LeakSanitizer has encountered a fatal error"), std::string::npos) << result.output;
  EXPECT_EQ(result.output.find("sanitizer report"), std::string::npos) << result.output;
}

}  // namespace
