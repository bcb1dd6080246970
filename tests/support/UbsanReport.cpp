// Linked into every program of an undefined-behaviour sanitizer build. GCC's runtime for it keeps
// a log of its own that log_path never reaches (the address sanitizer's runtime answers that
// setting first), so without this a report of a child whose standard error goes to a file passed
// unseen. The runtime calls the hook on each report; it appends the report's summary to
// $FELLBROOK_UBSAN_LOG.<pid>, where the test launcher looks for reports.

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

extern "C" void __ubsan_get_current_report_data(const char** kind, const char** message, const char** file,
                                                unsigned* line, unsigned* column, char** address);

extern "C" void __ubsan_on_report() {
  const char* prefix = std::getenv("FELLBROOK_UBSAN_LOG");
  if (!prefix || !*prefix) return;
  const char *kind = "", *message = "", *file = "";
  unsigned line = 0, column = 0;
  char* address = nullptr;
  __ubsan_get_current_report_data(&kind, &message, &file, &line, &column, &address);

  char path[4096];
  if (std::snprintf(path, sizeof path, "%s.%d", prefix, static_cast<int>(getpid())) >= static_cast<int>(sizeof path))
    return;
  char text[4096];
  int length = std::snprintf(text, sizeof text, "%s:%u:%u: runtime error: %s\nSUMMARY: UndefinedBehaviorSanitizer: %s %s:%u:%u\n",
                             file, line, column, message, kind, file, line, column);
  if (length <= 0) return;
  if (length >= static_cast<int>(sizeof text)) length = sizeof text - 1;
  const int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  for (int done = 0; done < length;) {
    const ssize_t n = write(fd, text + done, static_cast<size_t>(length - done));
    if (n <= 0) break;
    done += static_cast<int>(n);
  }
  close(fd);
}
