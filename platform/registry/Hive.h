#pragma once
// One hive: a SQLite database of keys and values. Keys form a tree of rows (the root has id 1);
// every write runs as one IMMEDIATE transaction, so concurrent writers from several processes
// queue on the busy timeout instead of failing or losing data. Each change bumps a hive-wide
// serial and stamps it on the key it changed: the change stamps that watches compare.

#include "Platform/Types.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace platform {

class Hive {
 public:
  using KeyId = std::int64_t;
  static constexpr KeyId kRoot = 1;

  struct Value {
    std::string name;
    DWORD type = 0;
    std::string data;
  };
  struct SubKey {
    std::string name;
    std::string klass;
    std::int64_t written = 0;  // FILETIME ticks
  };
  struct Info {
    std::string klass;
    DWORD subKeys = 0, maxSubKeyLen = 0, maxClassLen = 0;
    DWORD values = 0, maxValueNameLen = 0, maxValueLen = 0;
    std::int64_t written = 0;
  };
  // Serials of the last change of a key's values and of its set of subkeys (the maxima over the
  // subtree when asked so); exists is false once the key is gone.
  struct Stamp {
    bool exists = false;
    std::int64_t values = 0;
    std::int64_t names = 0;
  };

  // Opens the hive at path, creating it when missing. A file that is not a readable database is
  // reported on standard error, moved aside under a dated name and replaced by an empty hive.
  // Null with *error set (a Win32 code) when the hive cannot be opened.
  static std::shared_ptr<Hive> Open(const std::filesystem::path& path, LONG* error);
  ~Hive();
  Hive(const Hive&) = delete;
  Hive& operator=(const Hive&) = delete;

  // Every operation returns ERROR_SUCCESS or a Win32 code; ERROR_KEY_DELETED when key is gone.
  // Walks the levels below parent, creating those missing; created tells whether the last was new.
  LONG CreateKey(KeyId parent, const std::vector<std::string>& levels, std::string_view klass, KeyId* id,
                 bool* created);
  // Walks existing levels below parent; ERROR_FILE_NOT_FOUND when one is missing.
  LONG OpenKey(KeyId parent, const std::vector<std::string>& levels, KeyId* id);
  LONG SetValue(KeyId key, std::string_view name, DWORD type, std::string_view data);
  LONG QueryValue(KeyId key, std::string_view name, Value* out);
  // Subkeys in case-blind name order; values in the order first written. ERROR_NO_MORE_ITEMS past the end.
  LONG EnumKey(KeyId key, DWORD index, SubKey* out);
  LONG EnumValue(KeyId key, DWORD index, Value* out);
  LONG QueryInfo(KeyId key, Info* out);
  LONG DeleteValue(KeyId key, std::string_view name);
  // Removes key with its values; ERROR_ACCESS_DENIED while it has subkeys or for the root.
  LONG DeleteKey(KeyId key);
  // Checkpoints the write-ahead log into the database file, synced.
  LONG Flush();
  LONG ReadStamp(KeyId key, bool subtree, Stamp* out);

  const std::filesystem::path& Path() const { return m_path; }

 private:
  class Statement;
  explicit Hive(std::filesystem::path path) : m_path(std::move(path)) {}
  int Setup();
  sqlite3_stmt* Prepare(const char* sql);
  // Runs body inside a transaction (a write one when write is set), committing when it returns
  // ERROR_SUCCESS and rolling back otherwise.
  LONG Transact(bool write, const std::function<LONG()>& body);
  LONG Exists(KeyId key, bool* exists);
  LONG Touch(KeyId key, bool values);
  LONG Lookup(KeyId parent, std::string_view name, KeyId* id);
  LONG Fault(int rc);

  std::filesystem::path m_path;
  sqlite3* m_db = nullptr;
  std::mutex m_lock;  // one connection, one user at a time
  std::unordered_map<const char*, sqlite3_stmt*> m_statements;
};

// A key or value name with ASCII letters in upper case: the form names are compared in.
std::string FoldName(std::string_view name);

}  // namespace platform
