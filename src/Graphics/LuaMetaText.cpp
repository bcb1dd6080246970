/*
 * Expands a text whose marked blocks hold Lua code. CLuaMetaText::Parse cuts the source into
 * literal pieces and blocks; Update runs the blocks in order in one freshly reset CLuaContext
 * state and joins the pieces with what the blocks printed. The C++ functions that blocks call
 * receive nothing but the Lua state, so Update leaves the variables, the storage and the print
 * buffer for them in one static MetaState, which rules out overlapping expansions. For an Effect
 * the order is LoadMetaText, then Update on its text, then RebuildFromMetaText, which reads the
 * definition from the expanded text.
 */
#include "Graphics/LuaMetaText.h"

#include <lua.hpp>
#include <tinyxml.h>

#include <strings.h>

#include "Graphics/Effect.h"
#include "Graphics/EffectFileReader.h"
#include "Storage/Storage.h"
#include "Utils/Helpers.h"
#include "Utils/Log.h"

namespace {

// What the running expansion shares with the functions blocks call. Expansions are sequential.
struct MetaState {
  std::vector<std::string> searchPatterns;
  // Candidates already tried in this expansion, found or not.
  std::set<std::string> loadedLibraries;
  // Points at Update's argument and is null again when Update returns.
  const MetaVariables* pVariables = nullptr;
  std::set<std::string> missing;
  // Output of the current block only; Update empties it before each block.
  std::string printBuffer;
  uint32_t blockIndex = 0;
  std::string fileName;
  Storage::IStorage* pStorage = nullptr;  // where require finds libraries
  std::vector<std::string> assetNames;    // the storage's listing, taken once per expansion
  bool bAssetsListed = false;
  bool bLogged = false;  // the running expansion wrote to the log
};

MetaState& State() {
  static MetaState s;
  return s;
}

// Raises "incorrect argument" unless every argument is a string or a number.
void CheckTextArguments(lua_State* L) {
  const int n = lua_gettop(L);
  for (int i = 1; i <= n; ++i)
    if (!lua_isstring(L, i)) {
      lua_pushstring(L, "incorrect argument");
      // lua_error does not return. Callers run this check before they create any C++ objects, so
      // the jump skips no destructor.
      lua_error(L);
    }
}

// The argument must be a string or a number, since lua_tolstring gives null for other types. It
// turns a number into a string in its stack slot, and the explicit length keeps embedded zero
// bytes.
std::string ArgumentText(lua_State* L, int index) {
  size_t length = 0;
  const char* text = lua_tolstring(L, index, &length);
  return std::string(text, length);
}

// Joins the arguments with no separator and no line end, unlike the stock print: the arguments "a"
// and 1 add "a1".
int Print(lua_State* L) {
  CheckTextArguments(L);
  for (int i = 1, n = lua_gettop(L); i <= n; ++i) State().printBuffer += ArgumentText(L, i);
  return 0;
}

int PrintToLog(lua_State* L) {
  CheckTextArguments(L);
  for (int i = 1, n = lua_gettop(L); i <= n; ++i) {
    State().bLogged = true;
    CLog::Print(GetMainLog(), "%s(%i) ", State().fileName.c_str(), static_cast<int>(State().blockIndex));
    CLog::Print(GetMainLog(), "- %s \n", ArgumentText(L, i).c_str());
  }
  return 0;
}

// Loads the storage's assets named exactly (case ignored) as the candidate: a name is never read
// as a pattern, so none can fail to compile or reach other assets.
void LoadLibraries(lua_State* L, const std::string& candidate) {
  MetaState& s = State();
  if (!s.pStorage) return;
  if (!s.bAssetsListed) {
    s.pStorage->List(".*", &s.assetNames);
    s.bAssetsListed = true;
  }
  for (const std::string& name : s.assetNames) {
    if (strcasecmp(name.c_str(), candidate.c_str())) continue;
    Storage::IStorageFile* pFile = s.pStorage->Open(name);
    if (!pFile) continue;
    const uint32_t size = pFile->GetSize();
    pFile->Seek(0);
    // Copied before ReleaseData and Close, because the text is compiled after the file is closed.
    const std::string text(static_cast<const char*>(pFile->GetData(size)), size);
    pFile->ReleaseData();
    s.pStorage->Close(pFile);
    const int top = lua_gettop(L);
    // The leading '=' makes Lua show the name as it stands in messages.
    const std::string chunkName = "=" + name;
    // A library that fails to compile or run is logged but raises no error, so the block that
    // required it goes on. Mode "t" refuses compiled chunks.
    if (luaL_loadbufferx(L, text.c_str(), text.size(), chunkName.c_str(), "t") ||
        lua_pcall(L, 0, LUA_MULTRET, 0)) {
      s.bLogged = true;
      CLog::Print(GetMainLog(), "Error LoadLuaLibraries in file '%s' = %i \n", name.c_str(), 1);
    }
    // Drops the chunk's results or the error message; what a library offers has to be in globals,
    // not in return values.
    lua_settop(L, top);
  }
}

// Tries the patterns in turn for each name and does not stop at the first hit: "util" loads both
// "util.lua" and "util" if the storage has them.
int Require(lua_State* L) {
  CheckTextArguments(L);
  MetaState& s = State();
  const int n = lua_gettop(L);
  for (int i = 1; i <= n; ++i) {
    const std::string name = ArgumentText(L, i);
    for (const std::string& pattern : s.searchPatterns) {
      const std::string candidate = ExpandRequirePattern(pattern, name);
      // Marked before loading, so two libraries that require each other end here instead of
      // recursing. This also skips patterns that are repeated because several contexts were made.
      if (!s.loadedLibraries.insert(candidate).second) continue;
      LoadLibraries(L, candidate);
    }
  }
  return 0;
}

// As __index of the variable table this gets the table and the key, for fields the table itself
// lacks. A key that is neither string nor number is returned as it came.
int VariableIndex(lua_State* L) {
  const int type = lua_type(L, 2);
  if (type != LUA_TSTRING && type != LUA_TNUMBER) {
    lua_pushvalue(L, 2);
    return 1;
  }
  // Works on a copy, since ArgumentText would turn a numeric key into a string in its slot.
  lua_pushvalue(L, 2);
  const std::string name = ArgumentText(L, -1);
  lua_pop(L, 1);
  MetaState& s = State();
  const int32_t* pValue = nullptr;
  bool bFound = false;
  if (s.pVariables) {
    auto found = s.pVariables->find(name);
    if (found != s.pVariables->end()) {
      bFound = true;
      pValue = found->second;
    }
  }
  // A name published with a null pointer counts as known. An unpublished name also reads 0, but
  // Update returns it to its caller.
  if (!bFound) s.missing.insert(name);
  lua_pushnumber(L, pValue ? *pValue : 0);
  return 1;
}

// Opens a library through its luaopen_ function called on the stack.
void OpenLibrary(lua_State* L, lua_CFunction open, const char* name) {
  lua_pushcfunction(L, open);
  lua_pushstring(L, name);
  lua_call(L, 1, 0);
}

void ClearGlobalFields(lua_State* L, const char* table, const std::set<std::string>& keep) {
  lua_getglobal(L, table);
  std::vector<std::string> drop;
  lua_pushnil(L);
  while (lua_next(L, -2)) {
    // Pops the value and leaves the key, which lua_next needs for its next step. The type is
    // tested first because lua_tostring would change a numeric key in place and upset the walk.
    lua_pop(L, 1);
    if (lua_type(L, -1) == LUA_TSTRING && !keep.count(lua_tostring(L, -1))) drop.push_back(lua_tostring(L, -1));
  }
  for (const std::string& key : drop) {
    lua_pushnil(L);
    lua_setfield(L, -2, key.c_str());
  }
  lua_pop(L, 1);
}

// load and loadstring on text only: a compiled chunk could step outside the sandbox.
int LoadTextOnly(lua_State* L) {
  size_t size = 0;
  // A source that is neither string nor number raises an argument error, so reader functions are
  // not taken. Without a second argument the text serves as its own chunk name.
  const char* text = luaL_checklstring(L, 1, &size);
  const char* chunkName = luaL_optstring(L, 2, text);
  if (luaL_loadbufferx(L, text, size, chunkName, "t") != 0) {
    // Slides nil under the message, so Lua receives the usual pair of nil and message.
    lua_pushnil(L);
    lua_insert(L, -2);
    return 2;
  }
  return 1;
}

}  // namespace

void SetMetaFileName(const std::string& fileName) { State().fileName = fileName; }

const std::vector<std::string>& GetRequireSearchPatterns() { return State().searchPatterns; }

std::string ExpandRequirePattern(const std::string& pattern, const std::string& name) {
  std::string result;
  for (char c : pattern) {
    if (c == '?')
      result += name;
    else
      result += c;
  }
  return result;
}

// --- CLuaContext ---

CLuaContext::CLuaContext(Storage::IStorage* pStorage) : m_pStorage(pStorage) {
  // The state must exist first, as the table and the functions are written into it. The print
  // registered below replaces the one from the base library.
  OpenState();
  State().searchPatterns.push_back("?.lua");
  State().searchPatterns.push_back("?");
  CreateVariableTable();
  RegisterFunction(PrintToLog, "PrintToLog");
  RegisterFunction(Require, "require");
  RegisterFunction(Print, "print");
}

CLuaContext::~CLuaContext() {
  if (m_pState) lua_close(m_pState);
}

void CLuaContext::OpenState() {
  if (m_pState) lua_close(m_pState);
  m_pState = luaL_newstate();
  lua_State* L = m_pState;
  OpenLibrary(L, luaopen_base, "");
  OpenLibrary(L, luaopen_table, LUA_TABLIBNAME);
  OpenLibrary(L, luaopen_math, LUA_MATHLIBNAME);
  OpenLibrary(L, luaopen_string, LUA_STRLIBNAME);
  OpenLibrary(L, luaopen_os, LUA_OSLIBNAME);
  // Blocks come with the program, yet nothing they run reaches files, processes or the environment.
  lua_pushnil(L);
  lua_setglobal(L, "dofile");
  lua_pushnil(L);
  lua_setglobal(L, "loadfile");
  lua_pushcfunction(L, LoadTextOnly);
  lua_setglobal(L, "load");
  lua_pushcfunction(L, LoadTextOnly);
  lua_setglobal(L, "loadstring");
  ClearGlobalFields(L, LUA_OSLIBNAME, {"clock", "date", "difftime", "time"});
}

void CLuaContext::RegisterFunction(Function function, const std::string& name) {
  // Recorded so that ResetState can set it again. The replay keeps the order, so the last function
  // given a name wins there too.
  m_functions.emplace_back(function, name);
  lua_pushcfunction(m_pState, function);
  lua_setglobal(m_pState, name.c_str());
}

void CLuaContext::CreateVariableTable() {
  if (m_tableName.empty()) return;
  lua_State* L = m_pState;
  lua_newtable(L);
  // lua_setglobal consumes the copy; the table itself stays on the stack to receive its metatable,
  // and the final pop leaves the stack as it was.
  lua_pushvalue(L, -1);
  lua_setglobal(L, m_tableName.c_str());
  lua_pushcfunction(L, VariableIndex);
  lua_setglobal(L, "__variable_index");
  lua_newtable(L);
  lua_pushcfunction(L, VariableIndex);
  lua_setfield(L, -2, "__index");
  lua_setmetatable(L, -2);
  lua_pop(L, 1);
}

void CLuaContext::ResetState() {
  // Pointers from an earlier GetState are dead after this.
  OpenState();
  CreateVariableTable();
  for (const auto& [function, name] : m_functions) {
    lua_pushcfunction(m_pState, function);
    lua_setglobal(m_pState, name.c_str());
  }
}

// --- CLuaMetaText ---

void CLuaMetaText::Parse() {
  m_pieces.clear();
  m_blocks.clear();
  m_sequence.clear();
  // The first close marker after each open marker ends the block (a non-greedy match across lines).
  size_t position = 0;
  while (true) {
    const size_t open = m_source.find(m_openMarker, position);
    if (open == std::string::npos) break;
    const size_t close = m_source.find(m_closeMarker, open + m_openMarker.size());
    if (close == std::string::npos) break;
    // Skipped when a block starts the text or directly follows another. Text a, a block x and text
    // b give pieces a and b and the sequence piece 0, block 0, piece 1.
    if (open > position) {
      m_sequence.emplace_back(kPiece, static_cast<uint32_t>(m_pieces.size()));
      m_pieces.push_back(m_source.substr(position, open - position));
    }
    m_sequence.emplace_back(kBlock, static_cast<uint32_t>(m_blocks.size()));
    const size_t codeStart = open + m_openMarker.size();
    m_blocks.emplace_back(m_source.substr(codeStart, close - codeStart), "");
    position = close + m_closeMarker.size();
  }
  // The rest after the last block. An open marker without a close marker ends the loop, so it
  // stays in this piece as plain text.
  if (position < m_source.size()) {
    m_sequence.emplace_back(kPiece, static_cast<uint32_t>(m_pieces.size()));
    m_pieces.push_back(m_source.substr(position));
  }
}

std::string CLuaMetaText::ConvertLineEnds(const std::string& text) {
  std::string result;
  result.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) result += '\r';
    result += text[i];
  }
  return result;
}

std::set<std::string> CLuaMetaText::Update(const MetaVariables& variables) {
  MetaState& s = State();
  // The blocks of one expansion share this state, so a global set by block 0 can be read by block
  // 1, while no global is left over from an earlier expansion.
  if (!m_blocks.empty() && m_pContext) m_pContext->ResetState();
  // Has to go with the reset, since the libraries were loaded into the state just closed.
  s.loadedLibraries.clear();
  s.pVariables = &variables;
  s.missing.clear();
  s.pStorage = m_pContext ? m_pContext->GetStorage() : nullptr;
  s.assetNames.clear();
  s.bAssetsListed = false;
  s.bLogged = false;
  // Fetched after the reset, which replaces the state. Without a context the blocks do not run and
  // give empty text.
  lua_State* L = m_pContext ? m_pContext->GetState() : nullptr;
  for (uint32_t i = 0; i < m_blocks.size(); ++i) {
    s.blockIndex = i;
    s.printBuffer.clear();
    const std::string& code = m_blocks[i].first;
    if (L) {
      const std::string chunkName = FormatString("=%s(%u)", s.fileName.c_str(), i);
      if (luaL_loadbufferx(L, code.c_str(), code.size(), chunkName.c_str(), "t") || lua_pcall(L, 0, 0, 0)) {
        // The error value need not be a string: for a table, say, lua_tostring gives null.
        const char* error = lua_tostring(L, -1);
        s.bLogged = true;
        CLog::Print(GetMainLog(), "Error CLuaMetaText::Update in block:\n");
        CLog::Print(GetMainLog(), "%s\n", code.c_str());
        CLog::Print(GetMainLog(), "Error message: %s\n", error ? error : "");
        lua_settop(L, 0);
      }
    }
    m_blocks[i].second = ConvertLineEnds(s.printBuffer);
  }
  m_expanded.clear();
  for (const auto& [kind, index] : m_sequence) m_expanded += kind == kPiece ? m_pieces[index] : m_blocks[index].second;
  // The map belongs to the caller and may be gone after the return.
  s.pVariables = nullptr;
  m_bExpanded = true;
  m_bLogged = s.bLogged;
  return s.missing;
}

// --- the meta operations of Effect ---

bool Effect::LoadMetaText(const char* pText, size_t length) {
  // For length 0 the pointer is not touched, so it may then be null.
  m_metaText.SetSource(length ? std::string(pText, length) : std::string());
  m_metaText.SetExpanded(false);
  m_metaText.Parse();
  // Without blocks the name, techniques and conditions stay as they were.
  if (!m_metaText.HasBlocks()) return false;
  m_name.clear();
  m_techniques.clear();
  m_conditions.clear();
  m_bMeta = true;
  // Both are read from the raw source, so they are known before any Lua runs.
  ParseMetaBlock("Name");
  ParseMetaBlock("Condition");
  return true;
}

namespace {

// The first "<name>...</name>" written on one line, searched from position: the open tag, then
// the first close tag after it with no line end between.
bool FindOneLineBlock(const std::string& text, const std::string& name, size_t& position, std::string& block) {
  const std::string open = "<" + name + ">", close = "</" + name + ">";
  for (size_t start = text.find(open, position); start != std::string::npos; start = text.find(open, start + 1)) {
    const size_t end = text.find(close, start + open.size());
    // With no close tag from here on, a later open tag cannot have one either.
    if (end == std::string::npos) return false;
    // Without a line end find_first_of gives npos, which is never below end. A block that spans
    // lines is passed over and the search goes on at the next open tag.
    if (text.find_first_of("\r\n", start) < end) continue;
    block = text.substr(start, end + close.size() - start);
    position = end + close.size();
    return true;
  }
  return false;
}

}  // namespace

void Effect::ParseMetaBlock(const std::string& blockName) {
  const std::string& source = m_metaText.GetSource();
  size_t position = 0;
  std::string block;
  if (!FindOneLineBlock(source, blockName, position, block)) return;
  TiXmlDocument document;
  // Only the cut-out fragment is parsed, as the source around it still holds Lua code and need not
  // be valid XML.
  document.Parse(block.c_str(), nullptr, TIXML_DEFAULT_ENCODING);
  const TiXmlElement* pRoot = document.FirstChildElement();
  if (blockName == "Name") {
    m_name = pRoot ? GetElementText(*pRoot) : "";
  } else if (blockName == "Condition") {
    if (pRoot) EffectFileReader::ReadCondition(*pRoot, *this);
  } else {
    CLog::Print(GetMainLog(), "Error: unknown block name '%s' in meta effect \n", blockName.c_str());
  }
  // The position now lies behind the first block, so this looks for a second one. Its content is
  // not used, and only a repeated Condition is logged.
  if (FindOneLineBlock(source, blockName, position, block) && blockName == "Condition")
    CLog::Print(GetMainLog(), "Error: second %s block in meta effect \n", blockName.c_str());
}

void Effect::RebuildFromMetaText() {
  // Update must have run before, since the expanded text is the input here. What LoadMetaText read
  // in advance is dropped first, so it does not mix with the entries read now.
  m_conditions.clear();
  m_techniques.clear();
  const std::string& text = m_metaText.GetExpandedText();
  EffectFileReader reader;
  reader.Read(text.data(), text.size(), *this);
  if (!reader.GetMessages().empty()) {
    CLog::Print(GetMainLog(), "Messages on load meta effect %s:\n", m_name.c_str());
    for (const std::string& message : reader.GetMessages()) CLog::Print(GetMainLog(), "%s\n", message.c_str());
  }
  // Set even when the reader left messages, which are only logged.
  m_bBuilt = true;
}
