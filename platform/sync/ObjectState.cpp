#include "ObjectState.h"

#include "Platform/Errors.h"
#include "Platform/Locations.h"
#include "Platform/Synchronization.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>

namespace platform {

void InitObjectState(ObjectState& s, ObjectKind kind, bool shared) {
  s.kind = kind;
  pthread_mutexattr_t a;
  pthread_mutexattr_init(&a);
  pthread_mutexattr_setrobust(&a, PTHREAD_MUTEX_ROBUST);
  pthread_mutexattr_setpshared(&a, shared ? PTHREAD_PROCESS_SHARED : PTHREAD_PROCESS_PRIVATE);
  pthread_mutex_init(&s.lock, &a);
  pthread_mutexattr_settype(&a, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&s.hold, &a);
  pthread_mutexattr_destroy(&a);
  s.magic = kObjectMagic;
}

void LockState(ObjectState& s) {
  // The holder can only have died between two field updates of one call; the fields stay
  // usable, so the lock is simply made consistent again.
  if (pthread_mutex_lock(&s.lock) == EOWNERDEAD) pthread_mutex_consistent(&s.lock);
}

void UnlockState(ObjectState& s) { pthread_mutex_unlock(&s.lock); }

void StateObject::Lock() { LockState(State()); }
void StateObject::Unlock() { UnlockState(State()); }

namespace {

class LocalStorage : public ObjectStorage {
 public:
  explicit LocalStorage(ObjectKind kind) {
    state = &m_state;
    InitObjectState(m_state, kind, false);
    key = {0, reinterpret_cast<std::uintptr_t>(&m_state), 0};
  }
  ~LocalStorage() override {
    pthread_mutex_destroy(&m_state.lock);
    pthread_mutex_destroy(&m_state.hold);
  }

 private:
  ObjectState m_state{};
};

std::filesystem::path ObjectDirectory() {
  const char* run = std::getenv("XDG_RUNTIME_DIR");
  std::filesystem::path dir = (run && run[0] == '/') ? std::filesystem::path(run) / "quillmere" / "objects"
                                                     : QuillmereRoot() / "run" / "objects";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  chmod(dir.c_str(), 0700);
  return dir;
}

// Serialises opening and closing of names across processes (the kernel drops a dead
// process's lock) and, with the mutex, across the threads of this one.
class NamespaceLock {
 public:
  explicit NamespaceLock(const std::filesystem::path& dir) {
    m_fd = open((dir / ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (m_fd >= 0) flock(m_fd, LOCK_EX);
  }
  ~NamespaceLock() {
    if (m_fd >= 0) close(m_fd);
  }
  bool ok() const { return m_fd >= 0; }

 private:
  int m_fd;
};

std::mutex& ProcessNamesLock() {
  static auto* m = new std::mutex;
  return *m;
}

// Names this process holds open; one mapping (and one lock holder) per name.
std::map<std::string, std::weak_ptr<ObjectStorage>>& ProcessNames() {
  static auto* names = new std::map<std::string, std::weak_ptr<ObjectStorage>>;
  return *names;
}

// Every process holding a name keeps a shared flock on its file: the name is alive exactly
// while some live process holds that lock, whatever files a crash left behind.
class NamedStorage : public ObjectStorage {
 public:
  NamedStorage(std::string name, std::filesystem::path path, int fd, void* map)
      : m_name(std::move(name)), m_path(std::move(path)), m_fd(fd), m_map(map) {
    state = static_cast<ObjectState*>(map);
    shared = true;
    struct stat st{};
    fstat(fd, &st);
    key = {1, static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  }
  ~NamedStorage() override {
    std::lock_guard g(ProcessNamesLock());
    auto& names = ProcessNames();
    auto it = names.find(m_name);
    if (it != names.end() && it->second.expired()) names.erase(it);
    NamespaceLock ns(m_path.parent_path());
    munmap(m_map, sizeof(ObjectState));
    // The last holder removes the file; a failed try means others still hold the name.
    if (flock(m_fd, LOCK_EX | LOCK_NB) == 0) unlink(m_path.c_str());
    close(m_fd);
  }

 private:
  std::string m_name;
  std::filesystem::path m_path;
  int m_fd;
  void* m_map;
};

DWORD ErrorFromErrno(int e) {
  switch (e) {
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM: return ERROR_ACCESS_DENIED;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case ENOSPC: return ERROR_DISK_FULL;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    default: return ERROR_INVALID_FUNCTION;
  }
}

}  // namespace

std::shared_ptr<ObjectStorage> MakeLocalStorage(ObjectKind kind) { return std::make_shared<LocalStorage>(kind); }

std::string NamedObjectFileName(const char* name) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (const char* p = name; *p; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  if (std::strlen(name) > MAX_PATH || out.size() > 250) return {};
  return out;
}

std::shared_ptr<ObjectStorage> OpenNamedStorage(const char* name, ObjectKind kind, bool create, bool* created,
                                                const std::function<void(ObjectState&)>& init) {
  *created = false;
  const std::string file = NamedObjectFileName(name);
  if (file.empty()) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return nullptr;
  }
  // Declared before the guard: should this be the last reference, its release (which takes
  // the guard) runs after the guard is gone.
  std::shared_ptr<ObjectStorage> live;
  std::lock_guard g(ProcessNamesLock());
  auto& names = ProcessNames();
  if (auto it = names.find(name); it != names.end()) {
    if ((live = it->second.lock())) {
      if (live->state->kind != kind) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
      }
      return live;
    }
  }

  const std::filesystem::path dir = ObjectDirectory();
  NamespaceLock ns(dir);
  if (!ns.ok()) {
    SetLastError(ErrorFromErrno(errno));
    return nullptr;
  }
  const std::filesystem::path path = dir / file;
  const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | (create ? O_CREAT : 0), 0600);
  if (fd < 0) {
    SetLastError(ErrorFromErrno(errno));
    return nullptr;
  }
  const bool fresh = flock(fd, LOCK_EX | LOCK_NB) == 0;  // no live holder: new, or left by a crash
  if (fresh && !create) {
    unlink(path.c_str());
    close(fd);
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  if (fresh && (ftruncate(fd, 0) != 0 || ftruncate(fd, sizeof(ObjectState)) != 0)) {
    const int e = errno;
    unlink(path.c_str());
    close(fd);
    SetLastError(ErrorFromErrno(e));
    return nullptr;
  }
  struct stat st{};
  if (!fresh && (fstat(fd, &st) != 0 || st.st_size < static_cast<off_t>(sizeof(ObjectState)))) {
    close(fd);
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  void* map = mmap(nullptr, sizeof(ObjectState), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (map == MAP_FAILED) {
    const int e = errno;
    if (fresh) unlink(path.c_str());
    close(fd);
    SetLastError(ErrorFromErrno(e));
    return nullptr;
  }
  auto* s = static_cast<ObjectState*>(map);
  if (fresh) {
    InitObjectState(*s, kind, true);
    init(*s);
  } else if (s->magic != kObjectMagic || s->kind != kind) {
    munmap(map, sizeof(ObjectState));
    close(fd);
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  flock(fd, LOCK_SH);
  auto storage = std::make_shared<NamedStorage>(name, path, fd, map);
  names[name] = storage;
  *created = fresh;
  return storage;
}

bool SharesNamedObjects(DWORD processId) {
  namespace fs = std::filesystem;
  std::set<std::pair<dev_t, ino_t>> files;
  std::error_code ec;
  for (fs::directory_iterator it(ObjectDirectory(), ec), end; !ec && it != end; it.increment(ec)) {
    struct stat st{};
    if (stat(it->path().c_str(), &st) == 0 && S_ISREG(st.st_mode)) files.emplace(st.st_dev, st.st_ino);
  }
  if (files.empty()) return false;
  // A holder keeps each name's file open for as long as it holds the name.
  const fs::path fds = fs::path("/proc") / std::to_string(processId) / "fd";
  for (fs::directory_iterator it(fds, ec), end; !ec && it != end; it.increment(ec)) {
    struct stat st{};
    if (stat(it->path().c_str(), &st) == 0 && files.count({st.st_dev, st.st_ino})) return true;
  }
  return false;
}

}  // namespace platform
