/*
 * Keeps a list of armed watches and one detached thread that compares their base stamps with fresh
 * ones. WatchKey reads the base stamp, then Add lists the watch and starts the thread on first
 * use. Run waits for folder events or the poll limit and calls Check, which fires the watches
 * whose stamp differs; End fires those of a closed handle. Both move a watch out of the list under
 * the lock before firing it, so it fires at most once, whichever gets there first.
 */
#include "KeyWatch.h"

#include "Platform/Errors.h"
#include "Platform/KernelObject.h"
#include "Platform/Registry.h"
#include "Platform/Synchronization.h"

#include <algorithm>
#include <condition_variable>
#include <poll.h>
#include <sys/inotify.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

constexpr int kFallbackPollMs = 500;
// A filter must name at least one of these. Changed compares stamps for the name and last-set
// kinds alone, so a watch for just the other two ends when the key goes or its handle is closed.
constexpr DWORD kChangeKinds = REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_ATTRIBUTES | REG_NOTIFY_CHANGE_LAST_SET |
                               REG_NOTIFY_CHANGE_SECURITY;

// Where a synchronous caller waits.
struct Waiter {
  std::mutex lock;
  std::condition_variable done;
  bool fired = false;
};

struct Watch {
  std::uint64_t id = 0;
  std::shared_ptr<Hive> hive;
  Hive::KeyId key = 0;
  ULONG_PTR handle = 0;
  bool subtree = false;
  DWORD filter = 0;
  Hive::Stamp base;
  HANDLE event = nullptr;
  KernelObject* eventRef = nullptr;  // keeps the event object alive, so a closed handle is never reused
  std::shared_ptr<Waiter> waiter;
};

// Uses the watch up: the event reference taken in WatchKey is released here, so a second call for
// the same watch would release it twice.
void Fire(Watch& w) {
  if (w.event) {
    SetEvent(w.event);  // fails harmlessly when the caller closed the event meanwhile
    w.eventRef->Release();
  } else {
    std::lock_guard guard(w.waiter->lock);
    w.waiter->fired = true;
    w.waiter->done.notify_all();
  }
}

bool Changed(const Watch& w, const Hive::Stamp& now) {
  if (!now.exists) return true;
  if ((w.filter & REG_NOTIFY_CHANGE_LAST_SET) && now.values != w.base.values) return true;
  return (w.filter & REG_NOTIFY_CHANGE_NAME) && now.names != w.base.names;
}

class Watcher {
 public:
  Watcher() : m_inotify(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}

  // The base stamp was read before this call, so a change made before the watch is listed still
  // differs from it at the next Check.
  void Add(Watch w) {
    // Writers append to the hive's log file; its folder's events say when to look again.
    if (m_inotify >= 0)
      inotify_add_watch(m_inotify, w.hive->Path().parent_path().c_str(), IN_MODIFY | IN_CREATE | IN_MOVED_TO | IN_DELETE);
    std::lock_guard guard(m_lock);
    w.id = ++m_nextId;
    m_watches.push_back(std::move(w));
    if (!m_running) {
      m_running = true;
      std::thread([this] { Run(); }).detach();
    }
  }

  void End(ULONG_PTR handle) {
    std::vector<Watch> ended;
    {
      std::lock_guard guard(m_lock);
      std::erase_if(m_watches, [&](Watch& w) {
        if (w.handle != handle) return false;
        ended.push_back(std::move(w));
        return true;
      });
    }
    for (Watch& w : ended) Fire(w);
  }

 private:
  [[noreturn]] void Run() {
    while (true) {
      pollfd p{m_inotify, POLLIN, 0};
      if (m_inotify >= 0) {
        ::poll(&p, 1, kFallbackPollMs);
        // The descriptor is non-blocking, so the loop ends once the queue is empty; events left
        // unread would make the next poll return at once.
        char drain[4096];
        while (::read(m_inotify, drain, sizeof drain) > 0) {
        }
      } else {
        ::usleep(kFallbackPollMs * 1000);
      }
      Check();
    }
  }

  // Reads the stamps from copies without the lock, so a slow database read does not hold up Add or
  // End. The copies carry no event or waiter; their ids are matched against the live list
  // afterwards, as End may have removed some meanwhile.
  void Check() {
    std::vector<Watch> snapshot;
    {
      std::lock_guard guard(m_lock);
      for (const Watch& w : m_watches) snapshot.push_back({w.id, w.hive, w.key, 0, w.subtree, w.filter, w.base, nullptr, nullptr, nullptr});
    }
    std::vector<std::uint64_t> changed;
    for (const Watch& w : snapshot) {
      Hive::Stamp now;
      // A busy or failing read is tried again on the next round.
      if (w.hive->ReadStamp(w.key, w.subtree, &now) == ERROR_SUCCESS && Changed(w, now)) changed.push_back(w.id);
    }
    if (changed.empty()) return;
    std::vector<Watch> fired;
    {
      std::lock_guard guard(m_lock);
      std::erase_if(m_watches, [&](Watch& w) {
        if (std::find(changed.begin(), changed.end(), w.id) == changed.end()) return false;
        fired.push_back(std::move(w));
        return true;
      });
    }
    for (Watch& w : fired) Fire(w);
  }

  const int m_inotify;
  std::mutex m_lock;
  std::vector<Watch> m_watches;
  std::uint64_t m_nextId = 0;
  bool m_running = false;
};

Watcher& TheWatcher() {
  static auto* watcher = new Watcher;  // lives to process exit with its thread
  return *watcher;
}

}  // namespace

LONG WatchKey(std::shared_ptr<Hive> hive, Hive::KeyId key, ULONG_PTR handle, bool subtree, DWORD filter, HANDLE event) {
  if ((filter & kChangeKinds) == 0 || (filter & ~(kChangeKinds | REG_NOTIFY_THREAD_AGNOSTIC)) != 0)
    return ERROR_INVALID_PARAMETER;
  Watch w;
  w.hive = std::move(hive);
  w.key = key;
  w.handle = handle;
  w.subtree = subtree;
  w.filter = filter;
  if (LONG r = w.hive->ReadStamp(key, subtree, &w.base); r != ERROR_SUCCESS) return r;
  if (!w.base.exists) return ERROR_KEY_DELETED;
  if (event) {
    w.eventRef = AcquireHandle(event);
    if (!w.eventRef) return ERROR_INVALID_HANDLE;
    w.event = event;
    TheWatcher().Add(std::move(w));
    return ERROR_SUCCESS;
  }
  auto waiter = std::make_shared<Waiter>();
  w.waiter = waiter;
  TheWatcher().Add(std::move(w));
  std::unique_lock lock(waiter->lock);
  // The predicate covers a watch that fired before this wait began.
  waiter->done.wait(lock, [&] { return waiter->fired; });
  return ERROR_SUCCESS;
}

void EndWatches(ULONG_PTR handle) { TheWatcher().End(handle); }

}  // namespace platform
