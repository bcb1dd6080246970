/*
 * Keeps a registry hive in an SQLite database, with keys and values as rows. Open locks the
 * folder, runs Setup, and replaces a damaged file with an empty hive after moving it aside. The
 * key and value operations run as a lambda inside Transact, which holds the mutex and commits only
 * when the lambda returns ERROR_SUCCESS. Exists, Lookup and Touch take no lock themselves and rely
 * on being called from there. Changes raise a serial number and stamp it on the key concerned;
 * ReadStamp returns these stamps, so comparing two of them shows whether something changed.
 */
#include "Hive.h"

#include "Platform/Errors.h"

#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace platform {

namespace {

// Long enough for any queue of writers we expect; a writer holds the lock for milliseconds.
constexpr int kBusyTimeoutMs = 60000;

// The root is row 1 with parent 0. UNIQUE (parent, folded) forbids two sibling names that differ
// only in ASCII case, and also serves Lookup as an index. AUTOINCREMENT never hands out the id of
// a deleted key again, so an old KeyId ends in ERROR_KEY_DELETED instead of reaching a newer key.
// The table vals must stay the last one created, because Setup takes its presence as the sign of a
// complete schema.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS meta(
  id INTEGER PRIMARY KEY CHECK (id = 1),
  serial INTEGER NOT NULL);
INSERT OR IGNORE INTO meta VALUES (1, 0);
CREATE TABLE IF NOT EXISTS keys(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  parent INTEGER NOT NULL,
  name TEXT NOT NULL,
  folded TEXT NOT NULL,
  class TEXT NOT NULL DEFAULT '',
  written INTEGER NOT NULL DEFAULT 0,
  value_serial INTEGER NOT NULL DEFAULT 0,
  name_serial INTEGER NOT NULL DEFAULT 0,
  UNIQUE (parent, folded));
INSERT OR IGNORE INTO keys(id, parent, name, folded) VALUES (1, 0, '', '');
CREATE TABLE IF NOT EXISTS vals(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  key INTEGER NOT NULL,
  name TEXT NOT NULL,
  folded TEXT NOT NULL,
  type INTEGER NOT NULL,
  data BLOB NOT NULL,
  UNIQUE (key, folded));
)sql";

// The key rows a subkey can be opened by: a damaged hive may hold rows with an empty name (the
// root's own name: opening it gives the parent again, so a reader of the tree would recurse
// forever) or with a backslash (opening it reaches another key). Such rows are not listed.
#define OPENABLE_KEY_NAME "name <> '' AND instr(name, '\\') = 0"

// Now as FILETIME ticks: 100 ns since 1601-01-01.
std::int64_t FileTimeNow() {
  using namespace std::chrono;
  // One second after the start of 1970 is 1,000,000,000 ns, or 10,000,000 ticks, to which the
  // ticks from 1601 to 1970 are added.
  const auto since1970 = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
  return since1970 / 100 + 116444736000000000LL;
}

// Holds an exclusive lock on the hive's folder while a process opens (and maybe recovers) a
// hive, so two processes never both move a damaged file aside or race creating the schema.
class FolderLock {
 public:
  // A flock lasts as long as any copy of the descriptor is open, so O_CLOEXEC keeps a started
  // program from holding it on. If the folder cannot be opened, the work goes on without the lock.
  explicit FolderLock(const std::filesystem::path& dir) : m_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (m_fd >= 0) ::flock(m_fd, LOCK_EX);
  }
  ~FolderLock() {
    // Closing the descriptor releases the lock.
    if (m_fd >= 0) ::close(m_fd);
  }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

 private:
  int m_fd;
};

// A free name beside path: "<name>.corrupt-YYYYMMDD-HHMMSS", with "-2", "-3", ... when taken.
std::filesystem::path AsideName(const std::filesystem::path& path) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  const std::string base = path.string() + ".corrupt-" + stamp;
  std::filesystem::path aside = base;
  std::error_code ec;
  // The -wal name must be free too, because Open moves the log there and a rename would replace an
  // older one.
  for (int n = 2; std::filesystem::exists(aside, ec) || std::filesystem::exists(aside.string() + "-wal", ec); ++n)
    aside = base + "-" + std::to_string(n);
  return aside;
}

}  // namespace

// Changes only the ASCII letters a to z, whatever the locale: "Café" becomes "CAFé". The results
// are stored in the folded columns, so a change to this rule would make existing rows impossible
// to find.
std::string FoldName(std::string_view name) {
  std::string folded(name);
  for (char& c : folded)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return folded;
}

// A cached prepared statement, reset and unbound when the scope ends.
class Hive::Statement {
 public:
  // A failed Prepare leaves a null statement; the Bind calls then do nothing and Step reports
  // SQLITE_ERROR, so callers need to check Step alone. Two live Statements with the same SQL would
  // share one cached sqlite3_stmt and disturb each other.
  Statement(Hive& hive, const char* sql) : m_stmt(hive.Prepare(sql)) {}
  ~Statement() {
    if (m_stmt) {
      // A SELECT stepped once is still active. The reset ends its read before Transact commits,
      // and without it the next Bind on the cached statement would be refused.
      sqlite3_reset(m_stmt);
      sqlite3_clear_bindings(m_stmt);
    }
  }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& Bind(int i, std::int64_t v) {
    if (m_stmt) sqlite3_bind_int64(m_stmt, i, v);
    return *this;
  }
  Statement& Bind(int i, std::string_view text) {
    // A null pointer would bind NULL, not the empty text.
    if (m_stmt) sqlite3_bind_text(m_stmt, i, text.empty() ? "" : text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Statement& BindBlob(int i, std::string_view bytes) {
    // The data column is NOT NULL, so empty data has to be bound as an empty blob and not through
    // a null pointer.
    if (m_stmt) sqlite3_bind_blob(m_stmt, i, bytes.empty() ? "" : bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
    return *this;
  }
  // SQLITE_ROW, SQLITE_DONE or an error code.
  int Step() { return m_stmt ? sqlite3_step(m_stmt) : SQLITE_ERROR; }
  // Columns may be read only after Step has returned SQLITE_ROW.
  std::int64_t Int(int c) { return sqlite3_column_int64(m_stmt, c); }
  std::string Bytes(int c) {
    // SQLite returns a null pointer for a blob of length zero, which becomes the empty string. The
    // explicit length keeps zero bytes inside the data.
    const void* p = sqlite3_column_blob(m_stmt, c);
    return p ? std::string(static_cast<const char*>(p), sqlite3_column_bytes(m_stmt, c)) : std::string();
  }

 private:
  sqlite3_stmt* m_stmt;
};

// Returns null and sets *error on failure. Of the failures, only an unreadable or corrupt database
// leads to a fresh hive; others, such as a busy or read-only file, leave it in place.
std::shared_ptr<Hive> Hive::Open(const std::filesystem::path& path, LONG* error) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  // Taken after the folder is created, since it opens the folder, and held until Open returns, so
  // it covers the recovery too.
  FolderLock folderLock(path.parent_path());
  std::shared_ptr<Hive> hive(new Hive(path));
  int rc = hive->Setup();
  if (rc == SQLITE_NOTADB || rc == SQLITE_CORRUPT) {
    const std::string why = sqlite3_errstr(rc);
    // The connection must let go of the file before it is moved. Clearing the pointer keeps the
    // destructor from closing it a second time, and lets Setup open anew.
    sqlite3_close_v2(hive->m_db);
    hive->m_db = nullptr;
    const std::filesystem::path aside = AsideName(path);
    std::filesystem::rename(path, aside, ec);
    if (ec) {
      std::fprintf(stderr, "registry: the hive %s is not a readable database (%s) and could not be moved aside (%s); it is left as it is\n",
                   path.c_str(), why.c_str(), ec.message().c_str());
      *error = ERROR_REGISTRY_CORRUPT;
      return nullptr;
    }
    // The log and index files belong to the damaged database; they go with it.
    for (const char* side : {"-wal", "-shm"}) {
      const std::filesystem::path from = path.string() + side;
      if (std::filesystem::exists(from, ec)) std::filesystem::rename(from, aside.string() + side, ec);
    }
    std::fprintf(stderr, "registry: the hive %s is not a readable database (%s); it was moved aside to %s and an empty hive takes its place\n",
                 path.c_str(), why.c_str(), aside.c_str());
    // Tried just once more; if this fails too, its code goes back to the caller.
    rc = hive->Setup();
  }
  if (rc != SQLITE_OK) {
    *error = hive->Fault(rc);
    return nullptr;
  }
  *error = ERROR_SUCCESS;
  return hive;
}

Hive::~Hive() {
  // Statements go first, because sqlite3_close_v2 keeps the connection alive while any of them
  // remains.
  for (auto& [sql, stmt] : m_statements) sqlite3_finalize(stmt);
  if (m_db) sqlite3_close_v2(m_db);
}

// Returns an SQLite code, from which Open decides whether to recover. It uses sqlite3_exec
// throughout, so no cached statement ties the connection down when Open has to close it again.
int Hive::Setup() {
  // NOMUTEX leaves it to this class to keep threads apart, which m_lock does in Transact and
  // Flush; during Setup the hive is not shared yet.
  int rc = sqlite3_open_v2(m_path.c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) return rc;
  // Set before the first statement, so that the statements below already wait for other processes
  // instead of failing at once.
  sqlite3_busy_timeout(m_db, kBusyTimeoutMs);
  // The first read of the file: a damaged header shows here.
  if ((rc = sqlite3_exec(m_db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr)) != SQLITE_OK) return rc;
  // WAL with NORMAL sync: a killed process never loses a commit; RegFlushKey syncs to disk.
  if ((rc = sqlite3_exec(m_db, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr)) != SQLITE_OK) return rc;
  bool healthy = false;
  // The check succeeds as a query even when it finds damage, and then returns rows that describe
  // it. Only a row reading "ok" counts as healthy; the rest is turned into SQLITE_CORRUPT, which
  // makes Open move the file aside.
  rc = sqlite3_exec(
      m_db, "PRAGMA quick_check",
      [](void* ok, int, char** row, char**) {
        *static_cast<bool*>(ok) = row[0] && std::string_view(row[0]) == "ok";
        return 0;
      },
      &healthy, nullptr);
  if (rc != SQLITE_OK) return rc;
  if (!healthy) return SQLITE_CORRUPT;
  bool ready = false;
  rc = sqlite3_exec(
      m_db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'vals'",
      [](void* r, int, char**, char**) {
        *static_cast<bool*>(r) = true;
        return 0;
      },
      &ready, nullptr);
  // The schema is created in one transaction with vals last, so finding vals means that all of it
  // is there. A ready hive is thus opened without taking the write lock.
  if (rc != SQLITE_OK || ready) return rc;
  if ((rc = sqlite3_exec(m_db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr)) != SQLITE_OK) return rc;
  rc = sqlite3_exec(m_db, kSchema, nullptr, nullptr, nullptr);
  sqlite3_exec(m_db, rc == SQLITE_OK ? "COMMIT" : "ROLLBACK", nullptr, nullptr, nullptr);
  return rc;
}

// Compiles an SQL text once and keeps the statement until the hive is destroyed. A failure is not
// cached, so the next call tries again.
sqlite3_stmt* Hive::Prepare(const char* sql) {
  if (auto it = m_statements.find(sql); it != m_statements.end()) return it->second;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v3(m_db, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK) return nullptr;
  m_statements.emplace(sql, stmt);
  return stmt;
}

LONG Hive::Fault(int rc) {
  // The low byte is the primary code, the bits above it give detail: SQLITE_BUSY_SNAPSHOT is 517,
  // and 517 & 0xFF is 5, SQLITE_BUSY.
  switch (rc & 0xFF) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return ERROR_BUSY;
    case SQLITE_FULL: return ERROR_DISK_FULL;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH: return ERROR_ACCESS_DENIED;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB: return ERROR_REGISTRY_CORRUPT;
    case SQLITE_NOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case SQLITE_CANTOPEN: return ERROR_CANTOPEN;
    default: return ERROR_REGISTRY_IO_FAILED;
  }
}

// The body must not call another operation that uses Transact, since SQLite refuses a BEGIN inside
// a transaction. It must also check that its key still exists, because another process may have
// deleted it since the id was obtained.
LONG Hive::Transact(bool write, const std::function<LONG()>& body) {
  std::lock_guard guard(m_lock);
  // IMMEDIATE takes the write lock up front, where the busy timeout can wait for it; a transaction
  // that starts by reading and writes later can fail without waiting. A plain BEGIN gives the
  // reads of one body a common snapshot.
  int rc = sqlite3_exec(m_db, write ? "BEGIN IMMEDIATE" : "BEGIN", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return Fault(rc);
  const LONG result = body();
  // Results such as ERROR_NO_MORE_ITEMS end here as well; a rollback costs a reader nothing, and
  // for a writer it undoes the steps already made.
  if (result != ERROR_SUCCESS) {
    sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
    return result;
  }
  if ((rc = sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr)) != SQLITE_OK) {
    // A failed COMMIT can leave the transaction open, and then the next BEGIN would fail.
    sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
    return Fault(rc);
  }
  return ERROR_SUCCESS;
}

// A missing key is not an error here: the call succeeds with *exists false, and callers turn that
// into ERROR_KEY_DELETED.
LONG Hive::Exists(KeyId key, bool* exists) {
  Statement s(*this, "SELECT 1 FROM keys WHERE id = ?1");
  const int rc = s.Bind(1, key).Step();
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) return Fault(rc);
  *exists = rc == SQLITE_ROW;
  return ERROR_SUCCESS;
}

// Belongs inside a write transaction, so that the stamp and the change it marks are committed
// together. With the serial at 7, a changed value makes it 8 and sets the key's value_serial to 8,
// while name_serial stays. The serial must be raised first, or the key would be stamped with a
// number already given out.
LONG Hive::Touch(KeyId key, bool values) {
  Statement bump(*this, "UPDATE meta SET serial = serial + 1 WHERE id = 1");
  int rc = bump.Step();
  if (rc != SQLITE_DONE) return Fault(rc);
  Statement mark(*this, values ? "UPDATE keys SET value_serial = (SELECT serial FROM meta WHERE id = 1), written = ?2 WHERE id = ?1"
                               : "UPDATE keys SET name_serial = (SELECT serial FROM meta WHERE id = 1), written = ?2 WHERE id = ?1");
  rc = mark.Bind(1, key).Bind(2, FileTimeNow()).Step();
  return rc == SQLITE_DONE ? ERROR_SUCCESS : Fault(rc);
}

// Leaves *id alone unless the key is found. OpenKey passes the same variable as parent and result,
// which works because parent is taken by value.
LONG Hive::Lookup(KeyId parent, std::string_view name, KeyId* id) {
  Statement s(*this, "SELECT id FROM keys WHERE parent = ?1 AND folded = ?2");
  const int rc = s.Bind(1, parent).Bind(2, FoldName(name)).Step();
  if (rc == SQLITE_DONE) return ERROR_FILE_NOT_FOUND;
  if (rc != SQLITE_ROW) return Fault(rc);
  *id = s.Int(0);
  return ERROR_SUCCESS;
}

// Walks down the levels and creates those that are missing, all in one transaction, so a failure
// halfway leaves none of them behind. With no levels it returns the parent itself and reports
// nothing created.
LONG Hive::CreateKey(KeyId parent, const std::vector<std::string>& levels, std::string_view klass, KeyId* id,
                     bool* created) {
  return Transact(true, [&]() -> LONG {
    bool exists = false;
    if (LONG r = Exists(parent, &exists); r != ERROR_SUCCESS) return r;
    if (!exists) return ERROR_KEY_DELETED;
    KeyId at = parent;
    bool made = false;
    for (const std::string& level : levels) {
      KeyId next = 0;
      LONG r = Lookup(at, level, &next);
      // Overwritten at each level, so *created speaks of the last one: for A\B with only A present
      // it goes from false to true.
      made = r == ERROR_FILE_NOT_FOUND;
      if (made) {
        Statement s(*this, "INSERT INTO keys(parent, name, folded, class, written) VALUES (?1, ?2, ?3, ?4, ?5)");
        const int rc = s.Bind(1, at).Bind(2, level).Bind(3, FoldName(level)).Bind(4, klass).Bind(5, FileTimeNow()).Step();
        if (rc != SQLITE_DONE) return Fault(rc);
        // Read right after the insert. The parent is stamped next, since its list of subkeys has
        // changed.
        next = sqlite3_last_insert_rowid(m_db);
        r = Touch(at, false);
      }
      // Holds the result of Lookup for a level that was there and of Touch for a new one, so a
      // failure of either ends the walk.
      if (r != ERROR_SUCCESS) return r;
      at = next;
    }
    *id = at;
    *created = made;
    return ERROR_SUCCESS;
  });
}

// Unlike CreateKey it stops at the first missing level with ERROR_FILE_NOT_FOUND, and *id is
// written only once the whole path is found.
LONG Hive::OpenKey(KeyId parent, const std::vector<std::string>& levels, KeyId* id) {
  return Transact(false, [&]() -> LONG {
    bool exists = false;
    if (LONG r = Exists(parent, &exists); r != ERROR_SUCCESS) return r;
    if (!exists) return ERROR_KEY_DELETED;
    KeyId at = parent;
    for (const std::string& level : levels)
      if (LONG r = Lookup(at, level, &at); r != ERROR_SUCCESS) return r;
    *id = at;
    return ERROR_SUCCESS;
  });
}

LONG Hive::SetValue(KeyId key, std::string_view name, DWORD type, std::string_view data) {
  return Transact(true, [&]() -> LONG {
    bool exists = false;
    if (LONG r = Exists(key, &exists); r != ERROR_SUCCESS) return r;
    if (!exists) return ERROR_KEY_DELETED;
    // A value set again keeps its name as first written and its place in the enumeration.
    Statement s(*this,
                "INSERT INTO vals(key, name, folded, type, data) VALUES (?1, ?2, ?3, ?4, ?5) "
                "ON CONFLICT (key, folded) DO UPDATE SET type = excluded.type, data = excluded.data");
    const int rc = s.Bind(1, key).Bind(2, name).Bind(3, FoldName(name)).Bind(4, static_cast<std::int64_t>(type)).BindBlob(5, data).Step();
    if (rc != SQLITE_DONE) return Fault(rc);
    // Stamps the key even when type and data are the same as before, so setting an equal value
    // also counts as a change.
    return Touch(key, true);
  });
}

// The name returned is the stored spelling, which may differ in case from the one asked for.
LONG Hive::QueryValue(KeyId key, std::string_view name, Value* out) {
  return Transact(false, [&]() -> LONG {
    bool exists = false;
    if (LONG r = Exists(key, &exists); r != ERROR_SUCCESS) return r;
    if (!exists) return ERROR_KEY_DELETED;
    Statement s(*this, "SELECT name, type, data FROM vals WHERE key = ?1 AND folded = ?2");
    const int rc = s.Bind(1, key).Bind(2, FoldName(name)).Step();
    if (rc == SQLITE_DONE) return ERROR_FILE_NOT_FOUND;
    if (rc != SQLITE_ROW) return Fault(rc);
    *out = {s.Bytes(0), static_cast<DWORD>(s.Int(1)), s.Bytes(2)};
    return ERROR_SUCCESS;
  });
}

// The index is a position in the list as it is now, sorted by folded name. With A, B and C,
// reading index 0, deleting A and then reading index 1 gives C and passes over B. The name filter
// has to match the one in QueryInfo, or its count would disagree with this enumeration.
LONG Hive::EnumKey(KeyId key, DWORD index, SubKey* out) {
  return Transact(false, [&]() -> LONG {
    bool exists = false;
    if (LONG r = Exists(key, &exists); r != ERROR_SUCCESS) return r;
    if (!exists) return ERROR_KEY_DELETED;
    Statement s(*this, "SELECT name, class, written FROM keys WHERE parent = ?1 AND " OPENABLE_KEY_NAME
                       " ORDER BY folded LIMIT 1 OFFSET ?2");
    const int rc = s.Bind(1, key).Bind(2, static_cast<std::int64_t>(index)).Step();
    if (rc == SQLITE_DONE) return ERROR_NO_MORE_ITEMS;
    if (rc != SQLITE_ROW) return Fault(rc);
    *out = {s.Bytes(0), s.Bytes(1), s.Int(2)};
    return ERROR_SUCCESS;
  });
}

LONG Hive::EnumValue(KeyId key, DWORD index, Value* out) {
  return Transact(false, [&]() -> LONG {
    bool exists = false;
    if (LONG r = Exists(key, &exists); r != ERROR_SUCCESS) return r;
    if (!exists) return ERROR_KEY_DELETED;
    // Ordered by id, which is the order of first creation; a value deleted and set again therefore
    // moves to the end.
    Statement s(*this, "SELECT name, type, data FROM vals WHERE key = ?1 ORDER BY id LIMIT 1 OFFSET ?2");
    const int rc = s.Bind(1, key).Bind(2, static_cast<std::int64_t>(index)).Step();
    if (rc == SQLITE_DONE) return ERROR_NO_MORE_ITEMS;
    if (rc != SQLITE_ROW) return Fault(rc);
    *out = {s.Bytes(0), static_cast<DWORD>(s.Int(1)), s.Bytes(2)};
    return ERROR_SUCCESS;
  });
}

LONG Hive::QueryInfo(KeyId key, Info* out) {
  return Transact(false, [&]() -> LONG {
    // This read also serves as the check that the key exists.
    Statement self(*this, "SELECT class, written FROM keys WHERE id = ?1");
    int rc = self.Bind(1, key).Step();
    if (rc == SQLITE_DONE) return ERROR_KEY_DELETED;
    if (rc != SQLITE_ROW) return Fault(rc);
    out->klass = self.Bytes(0);
    out->written = self.Int(1);
    // Lengths in bytes: CAST AS BLOB, since length() of a text counts characters.
    Statement keys(*this,
                   "SELECT count(*), coalesce(max(length(CAST(name AS BLOB))), 0), coalesce(max(length(CAST(class AS BLOB))), 0) "
                   "FROM keys WHERE parent = ?1 AND " OPENABLE_KEY_NAME);
    // An aggregate without GROUP BY returns one row even when nothing matches, so anything but
    // SQLITE_ROW is a fault. The coalesce calls turn the NULL maximum of an empty set into 0.
    if ((rc = keys.Bind(1, key).Step()) != SQLITE_ROW) return Fault(rc);
    out->subKeys = static_cast<DWORD>(keys.Int(0));
    out->maxSubKeyLen = static_cast<DWORD>(keys.Int(1));
    out->maxClassLen = static_cast<DWORD>(keys.Int(2));
    Statement vals(*this,
                   "SELECT count(*), coalesce(max(length(CAST(name AS BLOB))), 0), coalesce(max(length(data)), 0) "
                   "FROM vals WHERE key = ?1");
    if ((rc = vals.Bind(1, key).Step()) != SQLITE_ROW) return Fault(rc);
    out->values = static_cast<DWORD>(vals.Int(0));
    out->maxValueNameLen = static_cast<DWORD>(vals.Int(1));
    out->maxValueLen = static_cast<DWORD>(vals.Int(2));
    return ERROR_SUCCESS;
  });
}

LONG Hive::DeleteValue(KeyId key, std::string_view name) {
  return Transact(true, [&]() -> LONG {
    bool exists = false;
    if (LONG r = Exists(key, &exists); r != ERROR_SUCCESS) return r;
    if (!exists) return ERROR_KEY_DELETED;
    Statement s(*this, "DELETE FROM vals WHERE key = ?1 AND folded = ?2");
    const int rc = s.Bind(1, key).Bind(2, FoldName(name)).Step();
    if (rc != SQLITE_DONE) return Fault(rc);
    // Has to come before Touch, whose updates would replace the count. Returning here also keeps a
    // deletion that found nothing from changing the stamp.
    if (sqlite3_changes(m_db) == 0) return ERROR_FILE_NOT_FOUND;
    return Touch(key, true);
  });
}

// Deletes a single key with its values and refuses one that has subkeys, so a caller removing a
// tree has to work from the leaves up.
LONG Hive::DeleteKey(KeyId key) {
  if (key == kRoot) return ERROR_ACCESS_DENIED;
  return Transact(true, [&]() -> LONG {
    Statement self(*this, "SELECT parent FROM keys WHERE id = ?1");
    int rc = self.Bind(1, key).Step();
    if (rc == SQLITE_DONE) return ERROR_KEY_DELETED;
    if (rc != SQLITE_ROW) return Fault(rc);
    const KeyId parent = self.Int(0);
    // Looks at all child rows, including those EnumKey does not list, so that no row is left
    // pointing at a deleted parent.
    Statement children(*this, "SELECT 1 FROM keys WHERE parent = ?1 LIMIT 1");
    rc = children.Bind(1, key).Step();
    if (rc == SQLITE_ROW) return ERROR_ACCESS_DENIED;
    if (rc != SQLITE_DONE) return Fault(rc);
    // The schema ties vals to keys by no foreign key, so the values have to be removed here.
    Statement values(*this, "DELETE FROM vals WHERE key = ?1");
    if ((rc = values.Bind(1, key).Step()) != SQLITE_DONE) return Fault(rc);
    Statement row(*this, "DELETE FROM keys WHERE id = ?1");
    if ((rc = row.Bind(1, key).Step()) != SQLITE_DONE) return Fault(rc);
    // The key's own row is gone, so the deletion is recorded on its parent.
    return Touch(parent, false);
  });
}

// Runs outside Transact, because a checkpoint cannot work within a write transaction of its own
// connection. PASSIVE copies what it can from the log into the database without waiting for
// readers or writers.
LONG Hive::Flush() {
  std::lock_guard guard(m_lock);
  const int rc = sqlite3_wal_checkpoint_v2(m_db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  return rc == SQLITE_OK ? ERROR_SUCCESS : Fault(rc);
}

// A deleted key gives an empty stamp and ERROR_SUCCESS, so a caller comparing stamps sees the
// deletion as a change, not as a failure.
LONG Hive::ReadStamp(KeyId key, bool subtree, Stamp* out) {
  return Transact(false, [&]() -> LONG {
    Statement self(*this, "SELECT value_serial, name_serial FROM keys WHERE id = ?1");
    int rc = self.Bind(1, key).Step();
    if (rc == SQLITE_DONE) {
      *out = {};
      return ERROR_SUCCESS;
    }
    if (rc != SQLITE_ROW) return Fault(rc);
    *out = {true, self.Int(0), self.Int(1)};
    if (!subtree) return ERROR_SUCCESS;
    // UNION, not UNION ALL: a damaged hive whose keys form a cycle still ends the walk.
    Statement tree(*this,
                   "WITH RECURSIVE t(id) AS (SELECT ?1 UNION SELECT k.id FROM keys k JOIN t ON k.parent = t.id) "
                   "SELECT max(value_serial), max(name_serial) FROM keys WHERE id IN t");
    // The walk starts with the key itself, so its own serials are in the maximum: with 3 on the
    // key and 9 on a subkey the result is 9. Deleting that subkey does not hide the change,
    // because its parent gets a name serial higher than any given out before.
    if ((rc = tree.Bind(1, key).Step()) != SQLITE_ROW) return Fault(rc);
    out->values = tree.Int(0);
    out->names = tree.Int(1);
    return ERROR_SUCCESS;
  });
}

}  // namespace platform
