// A program with one fault of the kind a sanitizer build must catch, chosen by its argument:
// "clean", "overflow" (heap write past the end), "use-after-free", "leak", "undefined" (signed
// overflow). "child FAULT" runs this program with FAULT as a child, its output thrown away and its
// exit status ignored, then exits 0: the report must turn the test red all the same.
// "dynamic-tls" is no fault: a live thread whose dynamic TLS block sits 16 bytes into a page when
// the leak check runs at exit; it exits 3 when it could not place the block so.

#include <dlfcn.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Opaque to the optimiser, so no fault below is folded away at compile time.
int* volatile g_pSink;
volatile int g_nHuge = 2147483647;

int RunChild(const char* self, const char* fault) {
  const pid_t pid = fork();
  if (pid == 0) {
    std::freopen("/dev/null", "w", stdout);
    std::freopen("/dev/null", "w", stderr);
    execl(self, self, fault, static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return 0;
}

using BlockFunction = long* (*)();
BlockFunction g_pfnBlock;
std::vector<void*> g_kept;  // reachable, so the placing allocations are no leaks
pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t g_placed = PTHREAD_COND_INITIALIZER;
int g_nOutcome = 0;  // 1 placed at a page's 16th byte, 2 elsewhere

// Takes 32-byte chunks until the allocator's next one starts 16 bytes into a page, then asks for
// its TLS block, which malloc places there; the thread then stays alive for the exit's leak check.
void* PlaceBlock(void*) {
  void* previous = std::malloc(32);
  std::vector<void*> taken{previous};
  for (int i = 0; i < 100000; ++i) {
    void* next = std::malloc(32);
    taken.push_back(next);
    const std::intptr_t step = reinterpret_cast<std::intptr_t>(next) - reinterpret_cast<std::intptr_t>(previous);
    previous = next;
    if (((reinterpret_cast<std::uintptr_t>(next) + step) & 0xfff) == 0x10) break;
  }
  const long* block = g_pfnBlock();
  pthread_mutex_lock(&g_lock);
  g_kept.insert(g_kept.end(), taken.begin(), taken.end());
  g_nOutcome = (reinterpret_cast<std::uintptr_t>(block) & 0xfff) == 0x10 ? 1 : 2;
  pthread_cond_signal(&g_placed);
  pthread_mutex_unlock(&g_lock);
  for (;;) pause();
}

int RunDynamicTls(const char* self) {
  const std::string library = (std::filesystem::path(self).parent_path() / "libfb_dynamic_tls.so").string();
  void* module = dlopen(library.c_str(), RTLD_NOW);
  if (!module) return 2;
  g_pfnBlock = reinterpret_cast<BlockFunction>(dlsym(module, "DynamicTlsBlock"));
  if (!g_pfnBlock) return 2;
  for (int attempt = 0; attempt < 20; ++attempt) {
    pthread_t thread;
    if (pthread_create(&thread, nullptr, PlaceBlock, nullptr) != 0) return 2;
    pthread_detach(thread);
    pthread_mutex_lock(&g_lock);
    while (g_nOutcome == 0) pthread_cond_wait(&g_placed, &g_lock);
    const int outcome = g_nOutcome;
    g_nOutcome = 0;
    pthread_mutex_unlock(&g_lock);
    if (outcome == 1) return 0;
  }
  return 3;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string fault = argv[1];
  if (fault == "child" && argc == 3) return RunChild(argv[0], argv[2]);
  if (fault == "dynamic-tls") return RunDynamicTls(argv[0]);
  if (fault == "clean") {
    int* block = new int[4]();
    g_pSink = block;
    delete[] block;
    return 0;
  }
  if (fault == "overflow") {
    int* block = new int[4];
    g_pSink = block;
    g_pSink[4] = 1;
    delete[] block;
    return 0;
  }
  if (fault == "use-after-free") {
    int* block = new int[4];
    g_pSink = block;
    delete[] block;
    return g_pSink[0];
  }
  if (fault == "leak") {
    g_pSink = new int[4];
    g_pSink = nullptr;
    return 0;
  }
  if (fault == "undefined") {
    int value = g_nHuge;
    value += argc;
    return value == 0;
  }
  return 2;
}
