/*
 * Links window handles to the objects behind them. An object waits in a per-thread slot from
 * SetCreating until TakeCreating empties it; Tie, ObjectOf and Untie share one locked map, where
 * an unknown handle gives null.
 */
#include "Platform/Atl.h"

#include <atomic>
#include <unordered_map>

namespace ATL::detail {

namespace {

thread_local void* t_creating = nullptr;
std::mutex g_lock;
std::unordered_map<HWND, void*> g_objects;
std::atomic<HINSTANCE> g_instance{nullptr};

}  // namespace

void SetCreating(void* object) { t_creating = object; }

// Clears the slot, so a second call on the same thread gives null.
void* TakeCreating() {
  void* object = t_creating;
  t_creating = nullptr;
  return object;
}

void Tie(HWND hwnd, void* object) {
  std::lock_guard g(g_lock);
  g_objects[hwnd] = object;
}

void* ObjectOf(HWND hwnd) {
  std::lock_guard g(g_lock);
  auto it = g_objects.find(hwnd);
  return it == g_objects.end() ? nullptr : it->second;
}

void Untie(HWND hwnd) {
  std::lock_guard g(g_lock);
  g_objects.erase(hwnd);
}

HINSTANCE ResourceInstance() { return g_instance; }
void SetResourceInstance(HINSTANCE instance) { g_instance = instance; }

}  // namespace ATL::detail
