#pragma once
// Meta effects: definition texts with <lua> blocks whose printed output takes the place of each
// block. CLuaMetaText splits a text and expands it; CLuaContext is the Lua state the blocks run
// in (Lua 5.1 on LuaJIT), kept apart from the operating system: base without dofile and
// loadfile, table, math, string and an os that only tells the time; no io, package, debug, jit
// or ffi. Blocks read the material's integers as Variable.<name>, print text, write to the log
// and require libraries of the context's storage. Expansions are strictly sequential, on the
// main thread.

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

struct lua_State;
namespace Storage {
class IStorage;
}

// Name to the integer a block reads as Variable.<name>; a null pointer reads 0.
using MetaVariables = std::map<std::string, const int32_t*>;

class CLuaContext {
 public:
  using Function = int (*)(lua_State*);

  // A state with the libraries, the table "Variable" and the functions PrintToLog, require and
  // print; require reads libraries from pStorage (not owned). Adds "?.lua" and "?" to the
  // process's require search patterns.
  explicit CLuaContext(Storage::IStorage* pStorage);
  ~CLuaContext();
  CLuaContext(const CLuaContext&) = delete;
  CLuaContext& operator=(const CLuaContext&) = delete;

  // Appends the pair and sets the global in the current state.
  void RegisterFunction(Function function, const std::string& name);
  // The global variable table, whose missing fields are read from the published variables;
  // nothing when the table name is empty.
  void CreateVariableTable();
  // Closes the state and opens a fresh one with the libraries, the variable table and every
  // registered function.
  void ResetState();

  lua_State* GetState() const { return m_pState; }
  Storage::IStorage* GetStorage() const { return m_pStorage; }

 private:
  void OpenState();

  lua_State* m_pState = nullptr;
  std::vector<std::pair<Function, std::string>> m_functions;  // in registration order
  std::string m_tableName = "Variable";
  Storage::IStorage* m_pStorage;
};

class CLuaMetaText {
 public:
  enum PartKind : uint8_t { kPiece, kBlock };

  CLuaMetaText() = default;

  // The context that Update runs in (not owned); set when the catalogue loads the effect.
  void SetContext(CLuaContext* pContext) { m_pContext = pContext; }
  CLuaContext* GetContext() const { return m_pContext; }
  // The raw definition text.
  void SetSource(std::string text) { m_source = std::move(text); }
  const std::string& GetSource() const { return m_source; }

  // Splits the source into pieces (outside the blocks) and blocks (the code between "<lua>"
  // and the next "</lua>"); empty pieces are not kept.
  void Parse();
  // Runs the blocks in a fresh state (when there are any), with the variables published, and
  // builds the expanded text. Returns the names blocks read that the variables lack; sets the
  // expanded flag. A failing block is logged and gives what it printed before failing.
  std::set<std::string> Update(const MetaVariables& variables);
  // The last Update wrote to the log: a block called PrintToLog, or a block or library failed.
  bool HasLogged() const { return m_bLogged; }
  // Every line feed not preceded by a carriage return becomes CR LF.
  static std::string ConvertLineEnds(const std::string& text);

  const std::string& GetExpandedText() const { return m_expanded; }
  bool IsExpanded() const { return m_bExpanded; }
  // Clearing the flag asks the user for a new expansion.
  void SetExpanded(bool bExpanded) { m_bExpanded = bExpanded; }
  bool HasBlocks() const { return !m_blocks.empty(); }
  const std::vector<std::string>& GetPieces() const { return m_pieces; }
  // Code and output of each block.
  const std::vector<std::pair<std::string, std::string>>& GetBlocks() const { return m_blocks; }
  // The source as it reads: each entry a piece or a block and its index.
  const std::vector<std::pair<PartKind, uint32_t>>& GetSequence() const { return m_sequence; }

 private:
  bool m_bExpanded = false;
  bool m_bLogged = false;
  CLuaContext* m_pContext = nullptr;
  std::string m_openMarker = "<lua>";
  std::string m_closeMarker = "</lua>";
  std::string m_source;
  std::string m_expanded;
  std::vector<std::string> m_pieces;
  std::vector<std::pair<std::string, std::string>> m_blocks;
  std::vector<std::pair<PartKind, uint32_t>> m_sequence;
};

// The definition named in PrintToLog lines of the next expansions.
void SetMetaFileName(const std::string& fileName);
// The process's require search patterns, in order ("?.lua", "?" per context made).
const std::vector<std::string>& GetRequireSearchPatterns();
// The pattern with every '?' replaced by the name.
std::string ExpandRequirePattern(const std::string& pattern, const std::string& name);
