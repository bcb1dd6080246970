// Times loading the main scene file into a scene (parse through the main storage, then the
// build with its meshes and buffer pools, on a recording device) beside a plain protobuf parse
// of the same file. Each run is a fresh child process; best of 5; memory is the growth of the
// peak resident size over the timed work.
// Usage: scene_load_bench [assets folder, default build/generated/assets]

#include "D3DApplication/StateManager.h"
#include "Platform/D3D9Testing.h"
#include "Scene/Scene.h"
#include "Scene/Scene.pb.h"
#include "Storage/DiskStorage.h"
#include "Storage/MetaStorage.h"

#include <google/protobuf/io/zero_copy_stream_impl.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

const char kFile[] = "Fellbrook.SSS";

// The peak resident size in KiB. It only rises, so a difference of two readings is the growth of
// the peak; memory that fits under an earlier peak does not show. The + 6 skips "VmHWM:", and atol
// stops at the unit. Without the line the result is 0.
long PeakKiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

double Now() { return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// One measurement in this process: "milliseconds peak-growth-KiB records" on stdout.
int Child(const std::string& mode, const std::string& assets) {
  if (mode == "plain") {
    const long before = PeakKiB();
    const double start = Now();
    // Opening and reading the file fall inside the timed span, as they do for the scene's own
    // load.
    const int fd = open((assets + "/" + kFile).c_str(), O_RDONLY);
    if (fd < 0) return 1;
    google::protobuf::io::FileInputStream input(fd);
    input.SetCloseOnDelete(true);
    ScenePack::Scene scene;
    if (!scene.ParseFromZeroCopyStream(&input)) return 1;
    const double ms = Now() - start;
    std::printf("%f %ld %d\n", ms, PeakKiB() - before, scene.geomobject_size());
    return 0;
  }
  // The device is made before the clock starts. Its window handle is simply the value 1, as no
  // window is created here.
  IDirect3D9* d3d = platform::Direct3DCreate9Recording();
  D3DPRESENT_PARAMETERS pp{};
  pp.BackBufferWidth = 64, pp.BackBufferHeight = 32, pp.BackBufferFormat = D3DFMT_X8R8G8B8;
  pp.SwapEffect = D3DSWAPEFFECT_DISCARD, pp.Windowed = TRUE;
  IDirect3DDevice9* device = nullptr;
  if (FAILED(d3d->CreateDevice(0, D3DDEVTYPE_HAL, reinterpret_cast<HWND>(1), D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp,
                               &device)))
    return 1;
  CStateManager::Instance()->Initialise(device);
  Storage::CDiskStorage disk;
  disk.SetPath(assets);
  // The storage gets the address of a local; that holds because this branch ends in _exit with
  // disk still in place.
  Storage::GetMainStorage().AddStorage(&disk, true);
  auto* scene = new Scene(device);  // left to process exit: only the load is timed
  const long before = PeakKiB();
  const double start = Now();
  // A result of 0 counts as failure: the child exits with 1 and Run stops the benchmark.
  if (scene->ParseSceneFile(kFile) == 0) return 1;
  scene->LoadSceneFile(kFile, nullptr);
  const double ms = Now() - start;
  std::printf("%f %ld %zu\n", ms, PeakKiB() - before, scene->m_objects.size());
  // _exit does not flush stdio, and output to a pipe is held in a buffer, so without this flush
  // the parent would read nothing.
  std::fflush(stdout);
  // Leaves without running destructors, so the scene, device and storage are never torn down.
  _exit(0);
}

// The huge starting time lets the first run replace it; kib starts at 0, which would win every
// minimum, so Run sets it outright on run 0.
struct Best {
  double ms = 1e30;
  long kib = 0;
  long records = 0;
};

// Starts this program again five times in the given mode and reads each result through a pipe. A
// new process each time matters because the peak size never falls within one. The first failure
// ends the series with false.
bool Run(const char* self, const std::string& mode, const std::string& assets, Best& best) {
  for (int run = 0; run < 5; ++run) {
    int out[2];
    if (pipe(out) != 0) return false;
    const pid_t pid = fork();
    if (pid == 0) {
      dup2(out[1], 1);
      close(out[0]);
      execl(self, self, "--child", mode.c_str(), assets.c_str(), static_cast<char*>(nullptr));
      // Reached only when execl fails; the non-zero code makes the parent report the run as
      // failed.
      _exit(127);
    }
    // The parent must close its copy of the write end, or the read loop would never see the end of
    // the child's output.
    close(out[1]);
    char text[256] = {};
    size_t got = 0;
    // Keeps one byte for the terminating zero; a full buffer asks for 0 bytes, which ends the
    // loop.
    for (ssize_t n; (n = read(out[0], text + got, sizeof text - 1 - got)) > 0;) got += size_t(n);
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    double ms;
    long kib, records;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || std::sscanf(text, "%lf %ld %ld", &ms, &kib, &records) != 3) {
      std::fprintf(stderr, "scene_load_bench: the %s run failed\n", mode.c_str());
      return false;
    }
    if (ms < best.ms) best.ms = ms;
    // Time and memory take their minimum separately, so the two may come from different runs.
    // Growths of 900, 870 and 910 KiB give 870.
    best.kib = run == 0 ? kib : std::min(best.kib, kib);
    best.records = records;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // The children are this same executable, told apart by the first argument.
  if (argc >= 4 && std::strcmp(argv[1], "--child") == 0) return Child(argv[2], argv[3]);
  const std::string assets = argc > 1 ? argv[1] : "build/generated/assets";
  Best plain, load;
  if (!Run("/proc/self/exe", "plain", assets, plain) || !Run("/proc/self/exe", "load", assets, load)) return 1;
  std::printf("file:                      %s/%s\n", assets.c_str(), kFile);
  std::printf("plain protobuf parse:      %8.1f ms, peak +%ld KiB (%ld geometry objects)\n", plain.ms, plain.kib,
              plain.records);
  std::printf("scene parse and build:     %8.1f ms, peak +%ld KiB (%ld objects)\n", load.ms, load.kib, load.records);
  // The plain parse may not raise the peak at all, and the division is then skipped.
  std::printf("memory ratio %.2f\n", plain.kib > 0 ? double(load.kib) / plain.kib : 0.0);
  std::printf("ratio %.2f\n", load.ms / plain.ms);
  return 0;
}
