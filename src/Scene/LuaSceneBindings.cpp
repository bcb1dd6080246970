/*
 * Lets Lua scripts reach scenes, scene objects, geometry, units and a host proxy as userdata that
 * each hold one pointer to a C++ record. RegisterLuaSceneBindings builds a metatable per class and
 * has to run before anything is pushed. Every method call enters through Dispatch, which checks
 * the receiver, takes it off the stack and turns a C++ exception into a log line and a fallback
 * result. Methods pop their arguments from the top, so the last one comes first. Scenes and
 * objects handed to scripts are remembered in the Lua registry, so asking again gives the same
 * userdata.
 */
#include "Scene/LuaSceneBindings.h"

#include "Graphics/Material.h"
#include "Scene/Camera.h"
#include "Scene/GeomObject.h"
#include "Scene/Scene.h"
#include "Utils/Log.h"
#include "Utils/Timer.h"
#include "Utils/Tuning/TuningControl.h"

#include <lua.hpp>

#include <cmath>
#include <cstring>
#include <exception>
#include <functional>
#include <regex>
#include <type_traits>
#include <algorithm>

namespace {

// Each name is the registry key of the class's metatable; the first three are also the names of
// the constructor globals that PushScriptObject and MakeScriptScene call.
constexpr const char* kObjectClass = "lua_Object";
constexpr const char* kGeomClass = "lua_GeomObject";
constexpr const char* kSceneClass = "lua_Scene";
constexpr const char* kProxyClass = "lua_Proxy";
constexpr const char* kUnitClass = "Unit";

// What a method gives back when it fails before doing its work.
enum class Fallback { None, Nil, False, Zero, Empty };

using Method = int (*)(lua_State*, void*);
// The closures keep the address of an entry as light userdata, so entries must live in static
// tables that outlast the Lua state.
struct MethodInfo {
  const char* name;       // in the method table
  const char* qualified;  // in messages
  Method function;
  Fallback fallback;
};

// The format may hold at most one %s. Names and Lua messages go in as the argument, so a percent
// sign inside them is not read as a format.
void Print(const char* format, const std::string& a = "") { CLog::Print(GetMainLog(), format, a.c_str()); }

// Returns the number of results pushed, which is what a Lua C function must return; None leaves
// the script with no value at all.
int PushFallback(lua_State* L, Fallback f) {
  switch (f) {
    case Fallback::None: return 0;
    case Fallback::Nil: lua_pushnil(L); return 1;
    case Fallback::False: lua_pushboolean(L, 0); return 1;
    case Fallback::Zero: lua_pushnumber(L, 0); return 1;
    case Fallback::Empty: lua_pushstring(L, ""); return 1;
  }
  return 0;
}

// The record of a userdata of that class (or of a geometry object where an object will do).
void* Record(lua_State* L, int index, const char* className, bool bGeomAsObject = false) {
  // The class is recognised by comparing metatables with lua_rawequal, which runs no script code.
  // lua_getmetatable pushes nothing when it returns 0, so this early return leaves the stack as it
  // was.
  if (lua_type(L, index) != LUA_TUSERDATA || !lua_getmetatable(L, index)) return nullptr;
  luaL_getmetatable(L, className);
  bool bMatch = lua_rawequal(L, -1, -2);
  lua_pop(L, 1);
  // A geometry receiver is accepted where a plain object is asked for; Link, Unlink and the matrix
  // copies rely on this.
  if (!bMatch && bGeomAsObject) {
    luaL_getmetatable(L, kGeomClass);
    bMatch = lua_rawequal(L, -1, -2);
    lua_pop(L, 1);
  }
  // The metatable has to go before the record is read, because index may be relative to the top:
  // PopRecord passes -1.
  lua_pop(L, 1);
  return bMatch ? *static_cast<void**>(lua_touserdata(L, index)) : nullptr;
}

// Only a real number is taken; the string "5", which Lua would convert, is refused. On failure
// neither the stack nor out changes, so the caller can still report the argument left behind.
bool PopNumber(lua_State* L, float& out) {
  if (lua_gettop(L) < 1 || lua_type(L, -1) != LUA_TNUMBER) return false;
  out = static_cast<float>(lua_tonumber(L, -1));
  lua_pop(L, 1);
  return true;
}
bool PopString(lua_State* L, std::string& out) {
  if (lua_gettop(L) < 1 || lua_type(L, -1) != LUA_TSTRING) return false;
  std::size_t n = 0;
  // The text is copied with its length before the pop, since Lua may collect the string once it is
  // off the stack. Zero bytes inside it survive.
  const char* s = lua_tolstring(L, -1, &n);
  out.assign(s, n);
  lua_pop(L, 1);
  return true;
}
// Asks for a true boolean. nil and numbers are refused, although Lua would treat them as false and
// true.
bool PopBool(lua_State* L, bool& out) {
  if (lua_gettop(L) < 1 || lua_type(L, -1) != LUA_TBOOLEAN) return false;
  out = lua_toboolean(L, -1) != 0;
  lua_pop(L, 1);
  return true;
}
// Fails for another class and also for a userdata whose record is null. In both cases out ends up
// null and the argument stays on the stack.
template <class T>
bool PopRecord(lua_State* L, T*& out, const char* className, bool bGeomAsObject = false) {
  if (lua_gettop(L) < 1) return false;
  out = static_cast<T*>(Record(L, -1, className, bGeomAsObject));
  if (!out) return false;
  lua_pop(L, 1);
  return true;
}

// Logs when the stack does not hold what the method expects after reading its arguments.
void CheckStack(lua_State* L, const char* function, int expected) {
  // Only reports and does not repair the stack. Arguments are read from the top, so SetPosition
  // with four numbers uses the last three and leaves the first, giving height 1 where 0 is
  // expected.
  const int height = lua_gettop(L);
  if (height == expected) return;
  CLog::Print(GetMainLog(), "Error: Stack size error at function \"%s\".\n", function);
  CLog::Print(GetMainLog(), "       Correct stack size: %d, current size: %d.\n", expected, height);
}

void PushVector(lua_State* L, float x, float y, float z) {
  // The result is a new table with x, y and z at 1, 2 and 3.
  lua_createtable(L, 3, 0);
  lua_pushnumber(L, x), lua_rawseti(L, -2, 1);
  lua_pushnumber(L, y), lua_rawseti(L, -2, 2);
  lua_pushnumber(L, z), lua_rawseti(L, -2, 3);
  lua_getglobal(L, "Vector");
  // The metatable is attached only when the global is a table, as lua_setmetatable accepts just a
  // table or nil; anything else is popped so that the vector is on top again.
  if (lua_istable(L, -1))
    lua_setmetatable(L, -2);
  else
    lua_pop(L, 1);
}

// The class of the receiver of the method running now (methods do not nest).
const char* s_receiverClass = nullptr;

// Runs for every method of every class. Upvalue 1 is the MethodInfo and upvalue 2 the class name,
// both set by MakeClass. A call written with '.' instead of ':' usually has no matching userdata
// at index 1 and ends in the fallback.
int Dispatch(lua_State* L) {
  const auto* info = static_cast<const MethodInfo*>(lua_touserdata(L, lua_upvalueindex(1)));
  const char* className = lua_tostring(L, lua_upvalueindex(2));
  void* record = Record(L, 1, className);
  if (!record) {
    CLog::Print(GetMainLog(), "Error at function %s: called without its %s (use ':').\n", info->qualified, className);
    lua_settop(L, 0);
    return PushFallback(L, info->fallback);
  }
  // Only object and geometry records are lua_Objects, so the class must be known before m_pObject
  // may be read; scene, proxy and unit records skip the test.
  const bool bGeom = std::strcmp(className, kGeomClass) == 0;
  // An object a script made with the constructor global holds no scene object until a scene
  // hands it out; its methods would reach through a null pointer.
  if ((bGeom || std::strcmp(className, kObjectClass) == 0) && !static_cast<lua_Object*>(record)->m_pObject) {
    CLog::Print(GetMainLog(), "Error at function %s: the %s holds no scene object.\n", info->qualified, className);
    lua_settop(L, 0);
    return PushFallback(L, info->fallback);
  }
  // With the receiver gone, the stack holds just the script's arguments, so methods can count them
  // with lua_gettop and end at height 0.
  lua_remove(L, 1);
  // Scene, proxy and unit calls store kObjectClass here too; the value is meant for the object
  // methods, which read it in BadObject and IsGeomRecord.
  s_receiverClass = bGeom ? kGeomClass : kObjectClass;
  try {
    return info->function(L, record);
  } catch (const std::exception& e) {
    // Lua's own errors are not std::exceptions and pass through untouched.
    CLog::Print(GetMainLog(), "Error at function %s: %s\n", info->qualified, e.what());
    // Whatever the method had pushed or left unread is dropped, so the fallback is the only thing
    // on the stack.
    lua_settop(L, 0);
    return PushFallback(L, info->fallback);
  }
}

// --- Script objects made on demand --------------------------------------------------------

// Pushes the remembered script object of that name, or makes one through the class's
// constructor global; pushes nil when that fails.
void PushScriptObject(lua_State* L, lua_Scene& owner, Object* pObject, bool bGeometry) {
  // Name and kind together form the key, so one scene object can have two script objects, a plain
  // one and a geometry one, each with its own record.
  for (const lua_Scene::CMade& made : owner.m_objects)
    if (made.m_name == pObject->m_name && made.m_bGeometry == bGeometry) {
      lua_rawgeti(L, LUA_REGISTRYINDEX, made.m_ref);
      return;
    }
  const char* className = bGeometry ? kGeomClass : kObjectClass;
  lua_getglobal(L, className);
  // The constructor is looked up as a global, which a script may have replaced. Hence the
  // protected call here and the class check on its result below.
  if (lua_pcall(L, 0, 1, 0) != 0) {
    // lua_tostring returns null for an error value that is neither string nor number, and a
    // std::string cannot be built from null.
    Print("LUA: %s\n", lua_tostring(L, -1) ? lua_tostring(L, -1) : "");
    lua_pop(L, 1);
    lua_pushnil(L);
    return;
  }
  auto* record = static_cast<lua_Object*>(Record(L, -1, className));
  if (!record) {
    CLog::Print(GetMainLog(), "Error: the global function %s made no %s.\n", className, className);
    lua_pop(L, 1);
    lua_pushnil(L);
    return;
  }
  record->m_pObject = pObject;
  record->m_pOwner = &owner;
  // A scene made without a unit gives its objects no controller; Controller then logs the
  // animation calls and they do nothing.
  record->m_pController = owner.m_pUnit ? &owner.m_pUnit->m_controller : nullptr;
  // The name's global only when free or already this object: never a host's global.
  lua_getglobal(L, pObject->m_name.c_str());
  // Index -1 is the global's present value and -2 the new script object.
  const bool bFree = lua_isnil(L, -1) || lua_rawequal(L, -1, -2);
  lua_pop(L, 1);
  if (bFree) {
    lua_pushvalue(L, -1);
    lua_setglobal(L, pObject->m_name.c_str());
  } else {
    Print("Warning: global \"%s\" is taken; the script object is not stored in it.\n", pObject->m_name);
  }
  // luaL_ref pops what it stores, so a second copy is pushed for it and the first stays as the
  // result. The reference keeps the userdata alive until the owning scene record is deleted.
  lua_pushvalue(L, -1);
  owner.m_objects.push_back({pObject->m_name, bGeometry, luaL_ref(L, LUA_REGISTRYINDEX)});
}

// Pushes a new lua_Scene for the scene (made through the constructor global) and stores it in
// the global of that name when free; its record, or null (nil pushed).
lua_Scene* MakeScriptScene(lua_State* L, Scene* pScene, LuaUnit* pUnit, const std::string& name) {
  // One value is left on the stack on every path: the scene, or nil when the returned record is
  // null. Callers pass it straight on as their result.
  lua_getglobal(L, kSceneClass);
  if (lua_pcall(L, 0, 1, 0) != 0) {
    Print("LUA: %s\n", lua_tostring(L, -1) ? lua_tostring(L, -1) : "");
    lua_pop(L, 1);
    lua_pushnil(L);
    return nullptr;
  }
  auto* record = static_cast<lua_Scene*>(Record(L, -1, kSceneClass));
  if (!record) {
    CLog::Print(GetMainLog(), "Error: the global function %s made no %s.\n", kSceneClass, kSceneClass);
    lua_pop(L, 1);
    lua_pushnil(L);
    return nullptr;
  }
  // The scene pointer is filled in only here. A scene that a script makes itself through the
  // global function does not pass this way.
  record->m_pScene = pScene;
  record->m_pUnit = pUnit;
  // PushLuaUnitScene passes an empty name, which leaves the globals alone.
  if (!name.empty()) {
    lua_getglobal(L, name.c_str());
    // Only nil counts as free, since a userdata made a moment ago cannot be stored in the global
    // yet.
    const bool bFree = lua_isnil(L, -1);
    lua_pop(L, 1);
    if (bFree) {
      lua_pushvalue(L, -1);
      lua_setglobal(L, name.c_str());
    } else {
      Print("Warning: global \"%s\" is taken; the script scene is not stored in it.\n", name);
    }
  }
  // Kept alive by the registry, found again by its record.
  lua_pushlightuserdata(L, record);
  // Below the key on top lies the scene, at -2. lua_rawset then pops key and copy and leaves the
  // scene as the result.
  lua_pushvalue(L, -2);
  lua_rawset(L, LUA_REGISTRYINDEX);
  return record;
}

// Pushes the userdata that MakeScriptScene stored under the record's address, or nil when there is
// no entry.
void PushKnownScene(lua_State* L, lua_Scene* record) {
  lua_pushlightuserdata(L, record);
  lua_rawget(L, LUA_REGISTRYINDEX);
}

// Gives null both for a record without a scene and for an unknown name, so callers need a single
// test.
Object* FindObject(const lua_Scene& s, const std::string& name) {
  if (!s.m_pScene) return nullptr;
  auto found = s.m_pScene->m_objects.find(name);
  return found == s.m_pScene->m_objects.end() ? nullptr : found->second;
}

// The unit's own root comes first, the scene's root second; null only when there is neither a unit
// root nor a scene.
Object* UnitRoot(const lua_Scene& s) {
  if (s.m_pUnit && s.m_pUnit->m_pRoot) return s.m_pUnit->m_pRoot;
  return s.m_pScene ? &s.m_pScene->m_root : nullptr;
}

// To be called after m_local has been written. The call is virtual, so GeomObject's own Unfreeze
// runs for geometry.
void AfterLocalChange(Object& o) {
  if (o.m_bFrozen) o.Unfreeze();
}

// Brings the object's world matrix into line at once instead of at the next update of the tree. An
// object without a parent is placed as if its parent were the identity.
void UpdateFromParent(Object& o) {
  D3DXMATRIX identity;
  D3DXMatrixIdentity(&identity);
  o.UpdateTransform(o.m_pParent ? o.m_pParent->m_world : identity);
}

// --- lua_Scene ----------------------------------------------------------------------------

int Scene_GetObject(lua_State* L, void* p) {
  auto& s = *static_cast<lua_Scene*>(p);
  std::string name;
  if (!PopString(L, name)) {
    Print("Error in function Scene:GetObject bad parameters\n");
    lua_pushnil(L);
    return 1;
  }
  Object* pObject = FindObject(s, name);
  if (!pObject) {
    Print("Error in function Scene:GetObject() no object with name \"%s\"\n", name);
    lua_pushnil(L);
    return 1;
  }
  // The plain kind is made even when the object is geometry; the geometry methods need
  // GetGeomObject.
  PushScriptObject(L, s, pObject, false);
  return 1;
}

int Scene_GetGeomObject(lua_State* L, void* p) {
  auto& s = *static_cast<lua_Scene*>(p);
  std::string name;
  if (!PopString(L, name)) {
    Print("Error in function Scene:GetObject bad parameters\n");
    lua_pushnil(L);
    return 1;
  }
  // Only a warning: the script then holds two records for one scene object, and flags kept in one
  // of them are not seen through the other.
  for (const lua_Scene::CMade& made : s.m_objects)
    if (made.m_name == name && !made.m_bGeometry)
      Print("Warning. There is object and GeomObject in scene with name \"%s\"\n", name);
  Object* pObject = FindObject(s, name);
  // The type test matters beyond this method: Geom casts the stored pointer to GeomObject without
  // asking again.
  if (!pObject || pObject->GetType() != Object::TYPE_GEOM) {
    Print("Error in function Scene:GetGeomObject() no object with name \"%s\"\n", name);
    lua_pushnil(L);
    return 1;
  }
  PushScriptObject(L, s, pObject, true);
  return 1;
}

// Arguments are the table to fill and then the pattern. A wrong argument ends with no result,
// while a search that finds nothing gives 0.
int FillNames(lua_State* L, lua_Scene& s, bool bGeometryOnly, const char* badPattern, const char* badCount) {
  if (lua_gettop(L) != 2) {
    Print(badCount);
    return 0;
  }
  std::string pattern;
  // Popping the pattern brings the table to the top, where the loop writes to it at -2.
  if (!PopString(L, pattern)) {
    Print(badPattern);
    return 0;
  }
  if (!lua_istable(L, -1)) {
    Print(badCount);
    return 0;
  }
  const std::regex re(pattern);  // an invalid pattern throws, caught at the boundary
  int n = 0;
  if (s.m_pScene)
    for (const auto& [name, pObject] : s.m_pScene->m_objects) {
      if (!pObject || (bGeometryOnly && pObject->GetType() != Object::TYPE_GEOM)) continue;
      // The pattern must cover the whole name: "Wheel" misses "Wheel01", while "Wheel.*" finds it.
      if (!std::regex_match(name, re)) continue;
      lua_pushstring(L, name.c_str());
      // Filling starts at 1 and clears nothing. A table that held five entries and gets three
      // names keeps its old entries 4 and 5, so a script should go by the returned count.
      lua_rawseti(L, -2, ++n);
    }
  lua_pop(L, 1);
  lua_pushnumber(L, n);
  return 1;
}

int Scene_FillTableWithObjectNames(lua_State* L, void* p) {
  return FillNames(L, *static_cast<lua_Scene*>(p), false,
                   "Error at function CUnit::FillTableWithObjects bad parameter 1, expected string.\n",
                   "Error at function CUnit::FillTableWithObjects invalid parameter count.\n");
}

int Scene_FillTableWithGeomObjectNames(lua_State* L, void* p) {
  return FillNames(L, *static_cast<lua_Scene*>(p), true,
                   "Error at function Scene::FillTableWithGeomObjectNames bad parameter 1, expected string.\n",
                   "Error at function Scene::FillTableWithGeomObjectNames invalid parameter count.\n");
}

// The copy's name: the suffix goes before a closing "_Dummy01" or "_Bip01".
std::string CloneName(const std::string& name, const std::string& suffix) {
  // With the suffix "_2", "Car_Bip01" becomes "Car_2_Bip01" and "Car" becomes "Car_2". The first
  // group needs at least one character, so the bare name "_Bip01" becomes "_Bip01_2". The
  // expression is compiled once.
  static const std::regex kSplit("(.+)(_Dummy01|_Bip01)");
  std::smatch m;
  if (std::regex_match(name, m, kSplit)) return m[1].str() + suffix + m[2].str();
  return name + suffix;
}

void CloneBelow(Scene& scene, Object& source, Object& copyParent, const std::string& suffix, bool bFlag) {
  // The child list is copied first because source and copyParent can be the same object, when the
  // copies join the original parent. AddChild would otherwise grow the list being walked, and the
  // copies would be cloned in turn.
  for (Object* pChild : std::vector<Object*>(source.m_children)) {
    // A child of another type is passed over together with everything below it, geometry included.
    if (pChild->GetType() != Object::TYPE_GEOM) continue;
    auto* pCopy = new GeomObject(*static_cast<GeomObject*>(pChild), CloneName(pChild->m_name, suffix), bFlag);
    copyParent.AddChild(pCopy);
    // When the scene refuses the copy, it is taken from its parent before the delete, so that no
    // dangling child pointer stays in the tree. The children of the source are then not cloned
    // either.
    if (!scene.AddObject(pCopy)) {
      copyParent.RemoveChild(pCopy);
      delete pCopy;
      continue;
    }
    CloneBelow(scene, *pChild, *pCopy, suffix, bFlag);
  }
}

// Takes a name, a suffix and an optional flag. What gets copied is the geometry under the parent
// of the named object, so its siblings come along, not just the object itself.
int Scene_CloneUnitObject(lua_State* L, void* p) {
  auto& s = *static_cast<lua_Scene*>(p);
  bool bFlag = true;
  if (lua_gettop(L) >= 3) {
    // A third argument that is not a boolean is dropped and the default true stands; it must leave
    // the stack because the suffix is read next.
    if (!PopBool(L, bFlag)) lua_pop(L, 1);
  }
  std::string suffix, name;
  if (!PopString(L, suffix)) {
    Print("Error at function Scene::CloneUnitObject bad parameter 1, expected string.\n");
    return 0;
  }
  if (!PopString(L, name)) {
    Print("Error at function Scene::CloneUnitObject bad parameter 2, expected string.\n");
    return 0;
  }
  Object* pObject = FindObject(s, name);
  if (!pObject || !pObject->m_pParent || !s.m_pScene) {
    Print("Error at function Scene::CloneUnitObject. Failed to find unit object %s in scene.\n", name);
    return 0;
  }
  // The unit is the direct parent of the named object, which is why an object without a parent is
  // refused above.
  Object& unit = *pObject->m_pParent;
  Object* pUnitCopy;
  // Only a geometry parent is cloned itself. For the scene root, or a parent of another type, the
  // copies go under the original parent.
  if (unit.GetType() == Object::TYPE_GEOM && &unit != &s.m_pScene->m_root) {
    auto* pCopy = new GeomObject(static_cast<GeomObject&>(unit), CloneName(unit.m_name, suffix), bFlag);
    // The copy joins the tree before the scene is asked to register it, so a refusal has to undo
    // both steps.
    if (unit.m_pParent) unit.m_pParent->AddChild(pCopy);
    if (!s.m_pScene->AddObject(pCopy)) {
      if (pCopy->m_pParent) pCopy->m_pParent->RemoveChild(pCopy);
      delete pCopy;
      Print("Error at function Scene::CloneUnitObject. Failed to find unit object %s in scene.\n", name);
      return 0;
    }
    pUnitCopy = pCopy;
  } else {
    pUnitCopy = &unit;  // the scene root: the copies join it
  }
  CloneBelow(*s.m_pScene, unit, *pUnitCopy, suffix, bFlag);
  lua_pushstring(L, (name + suffix).c_str());
  return 1;
}

int Scene_HasObject(lua_State* L, void* p) {
  auto& s = *static_cast<lua_Scene*>(p);
  std::string name;
  if (!PopString(L, name)) {
    Print("Error in function Scene:GetObject bad parameters\n");
    lua_pushboolean(L, 0);
    return 1;
  }
  lua_pushboolean(L, FindObject(s, name) != nullptr);
  return 1;
}

// --- lua_Object and lua_GeomObject ----------------------------------------------------------

bool IsGeomRecord(lua_State*, const lua_Object&) { return s_receiverClass == kGeomClass; }

// Logs a bad argument with the receiver's name, then the stack check.
int BadObject(lua_State* L, const lua_Object& o, const char* message, const char* function, bool) {
  // The arguments that were not read are still on the stack, so CheckStack also logs their number.
  // The return value is 0 results; a method that owes the script a value pushes it after this call
  // and returns 1 itself.
  Print(message);
  CLog::Print(GetMainLog(), s_receiverClass == kGeomClass ? "\tlua_GeomObject name: \"%s\"\n" : "\tObject name: \"%s\"\n",
              o.m_pObject ? o.m_pObject->m_name.c_str() : "");
  CheckStack(L, function, 0);
  return 0;
}

int Object_GetPosition(lua_State* L, void* p) {
  auto& o = *static_cast<lua_Object*>(p);
  const D3DXVECTOR3& v = *o.m_pObject->GetPosition();
  // The script gets a copy of the numbers; changing the table does not move the object.
  PushVector(L, v.x, v.y, v.z);
  return 1;
}

int Object_SetPosition(lua_State* L, void* p) {
  auto& o = *static_cast<lua_Object*>(p);
  float x, y, z;
  if (!PopNumber(L, z) || !PopNumber(L, y) || !PopNumber(L, x))
    return BadObject(L, o, "Object Error: bad parameters at function Object::SetPosition\n", "Object::SetPosition", false);
  // The local matrix becomes a pure translation, so a rotation or scale applied earlier is gone. A
  // script that wants both sets the position first and rotates or scales afterwards.
  D3DXMatrixTranslation(&o.m_pObject->m_local, x, y, z);
  AfterLocalChange(*o.m_pObject);
  // Of the methods here that change m_local, this is the one that also updates the world matrix at
  // once; the others leave m_world to a later update.
  UpdateFromParent(*o.m_pObject);
  CheckStack(L, "Object::SetPosition", 0);
  return 0;
}

// Logs and returns null for an object whose scene has no unit. Callers then skip the animation
// call but still check the stack.
AnimationController* Controller(const lua_Object& o, const char* function) {
  if (!o.m_pController)
    CLog::Print(GetMainLog(), "Error at function %s: the object belongs to no unit.\n", function);
  return o.m_pController;
}

int Object_AddAnimation(lua_State* L, void* p) {
  auto& o = *static_cast<lua_Object*>(p);
  float start, end;
  std::string name;
  // The script's order is name, start, end. The two times are cut to whole numbers later, so 12.9
  // becomes 12.
  if (!PopNumber(L, end) || !PopNumber(L, start) || !PopString(L, name))
    return BadObject(L, o, "Object Error: bad parameters at function lua_Object::AddAnimation\n",
                     "lua_Object::AddAnimation", false);
  if (AnimationController* c = Controller(o, "lua_Object::AddAnimation"))
    c->AddAnimation(name, o.m_pObject, static_cast<std::int32_t>(start), static_cast<std::int32_t>(end));
  CheckStack(L, "lua_Object::AddAnimation", 0);
  return 0;
}

// Arguments are name, loops, recursive and rewind. Both method tables list this function a second
// time as StartUnblockedAnimation, so the two script names act alike.
int Object_StartAnimation(lua_State* L, void* p) {
  auto& o = *static_cast<lua_Object*>(p);
  float loops;
  bool bRecursive, bRewind;
  std::string name;
  if (!PopBool(L, bRewind) || !PopBool(L, bRecursive) || !PopNumber(L, loops) || !PopString(L, name))
    return BadObject(L, o, "Object Error: bad parameters at function lua_Object::StartAnimation\n",
                     "lua_Object::StartAnimation", false);
  if (AnimationController* c = Controller(o, "lua_Object::StartAnimation"))
    c->Start(name, static_cast<std::int32_t>(loops), bRecursive, bRewind);
  CheckStack(L, "lua_Object::StartAnimation", 0);
  return 0;
}

int Object_StopAnimation(lua_State* L, void* p) {
  auto& o = *static_cast<lua_Object*>(p);
  bool bFlag;
  std::string name;
  if (!PopBool(L, bFlag) || !PopString(L, name))
    return BadObject(L, o, "Object Error: bad parameters at function lua_Object::StopAnimation\n",
                     "lua_Object::StopAnimation", false);
  if (AnimationController* c = Controller(o, "lua_Object::StopAnimation")) c->Stop(name);
  CheckStack(L, "lua_Object::StopAnimation", 0);
  return 0;
}

// Walks from the second object up through its parents, counting the object itself. A null second
// argument gives false.
bool IsSelfOrAncestor(const Object* candidate, const Object* of) {
  for (const Object* o = of; o; o = o->m_pParent)
    if (o == candidate) return true;
  return false;
}

// Puts the argument under the receiver and keeps its place in the world. The argument may be of
// either object class.
int Object_Link(lua_State* L, void* p) {
  auto& o = *static_cast<lua_Object*>(p);
  lua_Object* other = nullptr;
  if (!PopRecord(L, other, kObjectClass, true)) {
    Print("lua_Object::Link wrong argument passed\n");
    CheckStack(L, "lua_Object::Link", 0);
    return 0;
  }
  if (!other->m_pObject) {
    Print("lua_Object::Link lua_Object does not have attached Object\n");
    return 0;
  }
  Object& child = *other->m_pObject;
  // Hanging an object below itself or below one of its descendants would close a loop, and walks
  // along m_pParent, such as IsSelfOrAncestor, would not end.
  if (IsSelfOrAncestor(&child, o.m_pObject)) {
    Print("lua_Object::Link refused: \"%s\" is this object or one of its parents\n", child.m_name);
    return 0;
  }
  D3DXMATRIX parentWorld, inverse;
  D3DXMatrixIdentity(&parentWorld);
  if (child.m_pParent) parentWorld = child.m_pParent->m_world;
  D3DXMatrixInverse(&inverse, nullptr, &o.m_pObject->m_world);
  // Old local times old parent's world is the child's world matrix; the inverse expresses it
  // relative to the new parent. A child at x = 2 under a parent at x = 10, linked to an object at
  // x = 5, gets local x = 7.
  child.m_local = child.m_local * parentWorld * inverse;
  o.m_pObject->AddChild(&child);
  // The new m_local is in place by now, so an unfrozen child starts from its final matrix and
  // parent.
  AfterLocalChange(child);
  CheckStack(L, "lua_Object::Link", 0);
  return 0;
}

int Object_Unlink(lua_State* L, void* p) {
  auto& o = *static_cast<lua_Object*>(p);
  lua_Object* other = nullptr;
  if (!PopRecord(L, other, kObjectClass, true)) {
    Print("lua_Object::Unlink wrong argument passed\n");
    CheckStack(L, "lua_Object::Unlink", 0);
    return 0;
  }
  if (!other->m_pObject) {
    Print("lua_Object::Unlink lua_Object does not have attached Object\n");
    return 0;
  }
  Object& child = *other->m_pObject;
  // The receiver serves only to find the unit through its owner; the object that moves is the
  // argument. An object a script made itself has no owner, hence the null test.
  Object* pRoot = o.m_pOwner ? UnitRoot(*o.m_pOwner) : nullptr;
  if (!pRoot) {
    Print("lua_Object::Unlink \"%s\": the object belongs to no unit\n", child.m_name);
    return 0;
  }
  // The root under itself or under one of its children would close a loop in the tree.
  if (IsSelfOrAncestor(&child, pRoot)) {
    Print("lua_Object::Unlink refused: \"%s\" is the unit's root or one of its parents\n", child.m_name);
    return 0;
  }
  D3DXMATRIX parentWorld, inverse;
  D3DXMatrixIdentity(&parentWorld);
  if (child.m_pParent) parentWorld = child.m_pParent->m_world;
  D3DXMatrixInverse(&inverse, nullptr, &pRoot->m_local);
  // The same step as in Link: the child's world matrix is rebuilt from its old parent before it is
  // made relative to the root.
  child.m_local = child.m_local * parentWorld * inverse;
  pRoot->AddChild(&child);
  AfterLocalChange(child);
  CheckStack(L, "lua_Object::Unlink", 0);
  return 0;
}

int Object_Clone(lua_State* L, void* p) {
  auto& o = *static_cast<lua_Object*>(p);
  std::string suffix;
  // The owner's scene is needed to register the clone, so a record without one is reported like a
  // bad argument.
  if (!PopString(L, suffix) || !o.m_pOwner || !o.m_pOwner->m_pScene)
    return BadObject(L, o, "Object Error: bad parameters at function lua_Object::Clone\n", "lua_Object::Clone", false);
  Object* pClone = Object::ConstructClone(*o.m_pObject, o.m_pObject->m_name + suffix);
  // A refused clone is detached and deleted here, as nothing else holds it; the script then
  // receives no value.
  if (!o.m_pOwner->m_pScene->AddObject(pClone)) {
    if (pClone->m_pParent) pClone->m_pParent->RemoveChild(pClone);
    delete pClone;
    return 0;
  }
  PushScriptObject(L, *o.m_pOwner, pClone, false);
  return 1;
}

int Object_GetName(lua_State* L, void* p) {
  lua_pushstring(L, static_cast<lua_Object*>(p)->m_pObject->m_name.c_str());
  return 1;
}

int Object_IsAnimationStarted(lua_State* L, void* p) {
  auto& o = *static_cast<lua_Object*>(p);
  std::string name;
  if (!PopString(L, name)) {
    BadObject(L, o, "Object Error: bad parameter(1) at function lua_Object::IsAnimationStarted. expected string\n",
              "lua_Object::IsAnimationStarted", IsGeomRecord(L, o));
    // The value goes on top of the argument left by the failed pop; Lua takes the results from the
    // top, so the script sees false.
    lua_pushboolean(L, 0);
    return 1;
  }
  AnimationController* c = Controller(o, "lua_Object::IsAnimationStarted");
  // Without a controller the answer is false, after Controller has logged the reason.
  lua_pushboolean(L, c && c->IsAnimationStarted(name));
  return 1;
}

int Object_OutputDebugInfo(lua_State* L, void* p) {
  auto& o = *static_cast<lua_Object*>(p);
  bool b;
  if (!PopBool(L, b))
    return BadObject(L, o, "Object Error: bad parameters at function lua_Object::OutputDebugInfo\n",
                     "lua_Object::OutputDebugInfo", false);
  // Stored in the script record, not in the scene object, so the plain and the geometry record of
  // one object each have their own flag.
  o.m_bDebugOutput = b;
  CheckStack(L, "lua_Object::OutputDebugInfo", 0);
  return 0;
}

int Object_SetBoundingBoxSize(lua_State* L, void* p) {
  auto& o = *static_cast<lua_Object*>(p);
  float size;
  if (!PopNumber(L, size))
    return BadObject(L, o, "Object Error: bad parameters at function lua_Object::SetBoundingBoxSize\n",
                     "lua_Object::SetBoundingBoxSize", false);
  // Also a value of the script record; the scene object's own box is not touched.
  o.m_boundingBoxSize = size;
  CheckStack(L, "lua_Object::SetBoundingBoxSize", 0);
  return 0;
}

// The script passes the recursive flag first and the value second, whereas the C++ call below
// takes them the other way round. The messages count parameters in the script's order.
int Object_SetStartAnimationFromParent(lua_State* L, void* p) {
  auto& o = *static_cast<lua_Object*>(p);
  bool bValue, bRecursive;
  if (!PopBool(L, bValue))
    return BadObject(L, o,
                     "Error at function lua_Object::SetStartAnimationFromParent bad parameter 2 expected boolean.\n",
                     "lua_Object::SetStartAnimationFromParent", IsGeomRecord(L, o));
  if (!PopBool(L, bRecursive))
    return BadObject(L, o,
                     "Error at function lua_Object::SetStartAnimationFromParent bad parameter 1 expected boolean.\n",
                     "lua_Object::SetStartAnimationFromParent", IsGeomRecord(L, o));
  o.m_pObject->SetStartAnimationFromParent(bValue, bRecursive);
  CheckStack(L, "lua_Object::SetStartAnimationFromParent", 0);
  return 0;
}

int Object_GetDistanceToUnit(lua_State* L, void* p) {
  auto& o = *static_cast<lua_Object*>(p);
  LuaUnit* pUnit = nullptr;
  // A unit that has no root yet is treated like a wrong argument, as there is no position to
  // measure to; the script gets 0.
  if (!PopRecord(L, pUnit, kUnitClass) || !pUnit->m_pRoot) {
    BadObject(L, o, "Error at function lua_Object::GetDistanceToUnit bad parameter 1, expected unit.\n",
              "lua_Object::GetDistanceToUnit", IsGeomRecord(L, o));
    lua_pushnumber(L, 0);
    return 1;
  }
  // Both positions are those of the objects themselves, so the result is the distance between
  // origins, not between surfaces.
  const D3DXVECTOR3 d = *o.m_pObject->GetPosition() - *pUnit->m_pRoot->GetPosition();
  lua_pushnumber(L, D3DXVec3Length(&d));
  return 1;
}

int Object_GetDistanceToCamera(lua_State* L, void* p) {
  auto& o = *static_cast<lua_Object*>(p);
  // A missing owner, scene or current camera gives 0 without a log line, which a script cannot
  // tell from standing at the camera.
  Camera* pCamera = o.m_pOwner && o.m_pOwner->m_pScene ? o.m_pOwner->m_pScene->m_pCurrentCamera : nullptr;
  if (!pCamera) {
    lua_pushnumber(L, 0);
    return 1;
  }
  const D3DXVECTOR3 d = *o.m_pObject->GetPosition() - *pCamera->GetPosition();
  lua_pushnumber(L, D3DXVec3Length(&d));
  return 1;
}

int Object_SetAnimationSpeed(lua_State* L, void* p) {
  auto& o = *static_cast<lua_Object*>(p);
  float speed;
  std::string name;
  // Speed is the second argument and therefore popped first. A failure here leaves the name on the
  // stack as well.
  if (!PopNumber(L, speed))
    return BadObject(L, o, "Error: bad parameter(2) at function lua_Object::SetAnimationSpeeed. expected number\n",
                     "lua_Object::SetAnimationSpeed", false);
  if (!PopString(L, name))
    return BadObject(L, o, "Error: bad parameter(1) at function lua_Object::SetAnimationSpeeed. expected string\n",
                     "lua_Object::SetAnimationSpeed", false);
  if (AnimationController* c = Controller(o, "lua_Object::SetAnimationSpeed")) c->SetAnimationSpeed(speed, name);
  CheckStack(L, "lua_Object::SetAnimationSpeed", 0);
  return 0;
}

void PrintHierarchy(const Object& o, int depth) {
  // One dash per level: the object itself has none, its child one and its grandchild two.
  CLog::Print(GetMainLog(), "%s\"%s\"\n", std::string(depth, '-').c_str(), o.m_name.c_str());
  for (const Object* child : o.m_children) PrintHierarchy(*child, depth + 1);
}

int Object_PrintHierarchyToLog(lua_State* L, void* p) {
  Print("Hierarchy.\n");
  PrintHierarchy(*static_cast<lua_Object*>(p)->m_pObject, 0);
  return 0;
}

int MatrixFrom(lua_State* L, void* p, bool bWorld, const char* function) {
  auto& o = *static_cast<lua_Object*>(p);
  lua_Object* other = nullptr;
  if (!PopRecord(L, other, kObjectClass, true) || !other->m_pObject)
    return BadObject(L, o, (std::string("Object Error: bad parameters at function ") + function + "\n").c_str(), function,
                     false);
  // With bWorld the other object's world matrix becomes this object's local one. The two then
  // coincide in the world when this object's parent has an identity world matrix.
  o.m_pObject->m_local = bWorld ? other->m_pObject->m_world : other->m_pObject->m_local;
  AfterLocalChange(*o.m_pObject);
  CheckStack(L, function, 0);
  return 0;
}
int Object_SetMatrixFromObject(lua_State* L, void* p) { return MatrixFrom(L, p, false, "lua_Object::SetMatrixFromObject"); }
int Object_SetMatrixFromObjectAbs(lua_State* L, void* p) {
  return MatrixFrom(L, p, true, "lua_Object::SetMatrixFromObjectAbs");
}

int Rotate(lua_State* L, void* p, char axis, bool bParent) {
  auto& o = *static_cast<lua_Object*>(p);
  // The name is put together for the messages, for instance "lua_Object::RotateParentZ".
  const std::string function = std::string("lua_Object::Rotate") + (bParent ? "Parent" : "") + axis;
  float degrees;
  if (!PopNumber(L, degrees))
    return BadObject(L, o, ("Object Error: bad parameter (1) at function " + function + " expected number\n").c_str(),
                     function.c_str(), false);
  D3DXMATRIX r;
  // The factor is pi / 180, so 90 degrees become about 1.5708 radians.
  const float angle = degrees * 0.017453294f;
  if (axis == 'X') D3DXMatrixRotationX(&r, angle);
  else if (axis == 'Y') D3DXMatrixRotationY(&r, angle);
  else D3DXMatrixRotationZ(&r, angle);
  // Vectors are rows in D3DX, so the left matrix acts first. r * m_local turns the object about
  // its own origin and keeps its position. m_local * r turns it about the parent's origin: an
  // object at (1, 0, 0) rotated by 90 degrees about z moves to (0, 1, 0).
  o.m_pObject->m_local = bParent ? o.m_pObject->m_local * r : r * o.m_pObject->m_local;
  AfterLocalChange(*o.m_pObject);
  CheckStack(L, function.c_str(), 0);
  return 0;
}
int Object_RotateX(lua_State* L, void* p) { return Rotate(L, p, 'X', false); }
int Object_RotateY(lua_State* L, void* p) { return Rotate(L, p, 'Y', false); }
int Object_RotateZ(lua_State* L, void* p) { return Rotate(L, p, 'Z', false); }
int Object_RotateParentZ(lua_State* L, void* p) { return Rotate(L, p, 'Z', true); }

int Object_SetScale(lua_State* L, void* p) {
  auto& o = *static_cast<lua_Object*>(p);
  float f;
  if (!PopNumber(L, f))
    return BadObject(L, o, "Object Error: bad parameter (1) at function lua_Object::SetScale expected number\n",
                     "lua_Object::SetScale", false);
  D3DXMATRIX s;
  D3DXMatrixScaling(&s, f, f, f);
  // The factor multiplies what is already there: calling it with 2 twice scales by 4. As the left
  // matrix it acts before the translation, so the position stays put.
  o.m_pObject->m_local = s * o.m_pObject->m_local;
  AfterLocalChange(*o.m_pObject);
  CheckStack(L, "lua_Object::SetScale", 0);
  return 0;
}

int Object_GetEulerAngles(lua_State* L, void* p) {
  const D3DXMATRIX& w = static_cast<lua_Object*>(p)->m_pObject->m_world;
  // Rounding can carry the matrix element slightly past 1, where asin would return NaN, hence the
  // clamp.
  const float a = std::asin(std::max(-1.0f, std::min(1.0f, w._13)));
  float b = std::atan2(w._21, w._22);
  // Below the pole, where a reaches pi / 2, the sign is turned round. For a pure turn of 30
  // degrees about z, a is 0, atan2 gives -0.5236 and the script gets 0.5236 as its second number.
  // The third is a constant 0.
  if (a < 1.5707964f) b = -b;
  PushVector(L, a, b, 0);
  return 1;
}

int Object_GetParentName(lua_State* L, void* p) {
  lua_pushstring(L, static_cast<lua_Object*>(p)->m_pObject->m_parentName.c_str());
  return 1;
}

// --- lua_GeomObject -----------------------------------------------------------------------

GeomObject& Geom(void* p) { return *static_cast<GeomObject*>(static_cast<lua_Object*>(p)->m_pObject); }

// Takes the full name of the clone and then the name of its parent, unlike lua_Object's Clone,
// which takes a suffix.
int Geom_Clone(lua_State* L, void* p) {
  auto& o = *static_cast<lua_Object*>(p);
  std::string name, parentName;
  if (!PopString(L, parentName) || !PopString(L, name) || !o.m_pOwner || !o.m_pOwner->m_pScene)
    return BadObject(L, o, "Object Error: bad parameters at function lua_GeomObject::Clone\n", "lua_GeomObject::Clone",
                     true);
  Object* pParent = FindObject(*o.m_pOwner, parentName);
  // The true asks for separate vertex buffers. The clone starts without a parent, so an unknown
  // parent name leaves it outside the tree although it is still registered with the scene.
  auto* pClone = new GeomObject(Geom(p), name, true);
  if (pParent) pParent->AddChild(pClone);
  if (!o.m_pOwner->m_pScene->AddObject(pClone)) {
    if (pClone->m_pParent) pClone->m_pParent->RemoveChild(pClone);
    delete pClone;
    return 0;
  }
  PushScriptObject(L, *o.m_pOwner, pClone, true);
  return 1;
}

int Geom_IsVisible(lua_State* L, void* p) {
  lua_pushboolean(L, Geom(p).IsVisible());
  return 1;
}

int Geom_SetVisible(lua_State* L, void* p) {
  auto& o = *static_cast<lua_Object*>(p);
  bool b;
  if (!PopBool(L, b))
    return BadObject(L, o, "Object Error: bad parameters at function lua_GeomObject::SetVisible\n",
                     "lua_GeomObject::SetVisible", true);
  // The second true carries the change to the children as well; a script cannot ask for this
  // object alone.
  Geom(p).SetVisible(b, true);
  CheckStack(L, "lua_GeomObject::SetVisible", 0);
  return 0;
}

int Geom_AddMeshAnimation(lua_State* L, void* p) {
  auto& o = *static_cast<lua_Object*>(p);
  float start, end;
  std::string name;
  if (!PopNumber(L, end) || !PopNumber(L, start) || !PopString(L, name))
    return BadObject(L, o, "lua_GeomObject Error: bad parameters at function lua_GeomObject::AddMeshAnimation\n",
                     "lua_GeomObject::AddMeshAnimation", true);
  if (AnimationController* c = Controller(o, "lua_GeomObject::AddMeshAnimation"))
    c->AddMeshAnimation(name, &Geom(p), static_cast<std::int32_t>(start), static_cast<std::int32_t>(end));
  CheckStack(L, "lua_GeomObject::AddMeshAnimation", 0);
  return 0;
}

int Geom_AddSkeletalAnimation(lua_State* L, void* p) {
  auto& o = *static_cast<lua_Object*>(p);
  float start, end;
  std::string name, skeleton;
  // The script's order is name, skeleton, start, end.
  if (!PopNumber(L, end) || !PopNumber(L, start) || !PopString(L, skeleton) || !PopString(L, name))
    return BadObject(L, o, "lua_GeomObject Error: bad parameters at function lua_GeomObject::AddSkeletalAnimation\n",
                     "lua_GeomObject::AddSkeletalAnimation", true);
  if (AnimationController* c = Controller(o, "lua_GeomObject::AddSkeletalAnimation"))
    c->AddSkeletalAnimation(name, skeleton, static_cast<std::int32_t>(start), static_cast<std::int32_t>(end),
                            o.m_pOwner ? o.m_pOwner->m_pScene : nullptr, o.m_pObject->m_name);
  CheckStack(L, "lua_GeomObject::AddSkeletalAnimation", 0);
  return 0;
}

int Geom_SetMaterial(lua_State* L, void* p) {
  auto& o = *static_cast<lua_Object*>(p);
  float number;
  std::string material;
  if (!PopNumber(L, number))
    return BadObject(L, o, "lua_GeomObject Error: bad parameter 2 at function lua_GeomObject::SetMaterial expected number.\n",
                     "lua_GeomObject::SetMaterial", true);
  if (!PopString(L, material))
    return BadObject(L, o, "lua_GeomObject Error: bad parameter 1 at function lua_GeomObject::SetMaterial expected string.\n",
                     "lua_GeomObject::SetMaterial", true);
  GeomObject& g = Geom(p);
  // An unknown material and a record without a scene end in the same message.
  Material* pMaterial = o.m_pOwner && o.m_pOwner->m_pScene ? o.m_pOwner->m_pScene->FindMaterial(material) : nullptr;
  if (!pMaterial) {
    Print("Error at function lua_GeomObject::SetMaterial, no material with name %s.\n", material);
    return 0;
  }
  // The fraction is cut off towards zero, so 1.9 means mesh 1 and -0.5 means mesh 0. The signed
  // wide type keeps a number such as -1 negative for the test below.
  const auto i = static_cast<std::int64_t>(number);
  if (i < 0 || i >= static_cast<std::int64_t>(g.m_meshes.size())) {
    // For an object without meshes the range printed is [0, -1], and every number is refused.
    CLog::Print(GetMainLog(), "Error at function lua_GeomObject::SetMaterial, mesh number must be in range [%d, %d].\n", 0,
                static_cast<int>(g.m_meshes.size()) - 1);
    return 0;
  }
  g.m_meshes[static_cast<std::size_t>(i)]->SetMaterial(pMaterial);
  CheckStack(L, "lua_GeomObject::SetMaterial", 0);
  return 0;
}

int Geom_GetMaterialName(lua_State* L, void* p) {
  auto& o = *static_cast<lua_Object*>(p);
  float number;
  if (!PopNumber(L, number)) {
    BadObject(L, o, "lua_GeomObject Error: bad parameter 1 at function lua_GeomObject::GetMaterialName expected number.\n",
              "lua_GeomObject::GetMaterialName", true);
    lua_pushstring(L, "");
    return 1;
  }
  GeomObject& g = Geom(p);
  const auto i = static_cast<std::int64_t>(number);
  if (i < 0 || i >= static_cast<std::int64_t>(g.m_meshes.size())) {
    CLog::Print(GetMainLog(), "Error at function lua_GeomObject::GetMaterialName, mesh number must be in range [%d, %d].\n",
                0, static_cast<int>(g.m_meshes.size()) - 1);
    lua_pushstring(L, "");
    return 1;
  }
  const Material* pMaterial = g.m_meshes[static_cast<std::size_t>(i)]->m_pMaterial;
  // A mesh without a material gives the same empty string as a bad mesh number, but without a log
  // line.
  lua_pushstring(L, pMaterial ? pMaterial->m_name.c_str() : "");
  return 1;
}

// --- lua_Proxy ----------------------------------------------------------------------------

int Proxy_GetScene(lua_State* L, void* p) {
  auto& proxy = *static_cast<lua_Proxy*>(p);
  // The script scene is made at the first request and reused afterwards, so scripts share one
  // scene userdata and its list of made objects.
  if (proxy.m_bMade && proxy.m_pSceneRecord) {
    PushKnownScene(L, proxy.m_pSceneRecord);
    return 1;
  }
  proxy.m_pSceneRecord = MakeScriptScene(L, proxy.m_pScene, nullptr, proxy.m_sceneName);
  // A failed construction leaves the flag false and nil on the stack, so the next call tries
  // again.
  proxy.m_bMade = proxy.m_pSceneRecord != nullptr;
  return 1;
}

// Binds a tuning value to a Lua global. The script's arguments are the global's name, the value's
// name, whether to run a coroutine, and the function for it; they are popped in reverse.
int Proxy_RegisterInCtrl(lua_State* L, void* p) {
  auto& proxy = *static_cast<lua_Proxy*>(p);
  LuaCtrlValue value;
  std::string valueName;
  if (!PopString(L, value.m_function)) {
    Print("Error: Bad parameter(4) at function lua_Proxy::RegisterInCtrl expected string\n");
    return 0;
  }
  if (!PopBool(L, value.m_bCoroutine)) {
    Print("Error: Bad parameter(3) at function lua_Proxy::RegisterInCtrl expected boolean\n");
    return 0;
  }
  if (!PopString(L, valueName)) {
    Print("Error: Bad parameter(2) at function lua_Proxy::RegisterInCtrl expected string\n");
    return 0;
  }
  if (!PopString(L, value.m_global)) {
    Print("Error: Bad parameter(1) at function lua_Proxy::RegisterInCtrl expected string\n");
    return 0;
  }
  if (!proxy.m_pTuning) {
    Print("Error at function lua_Proxy::RegisterInCtrl TunningControl is not set.\n");
    return 0;
  }
  // The value name "Speed" gives the key "LuaVariables.Speed", which is the text NotifyChanged has
  // to be called with to refresh this binding.
  value.m_key = "LuaVariables." + valueName;
  value.m_pTuning = proxy.m_pTuning;
  proxy.m_ctrlValues.push_back(value);
  CheckStack(L, "lua_Proxy::RegisterInCtrl", 0);
  // Runs once at registration, so the global holds the present value straight away and does not
  // wait for the first change.
  proxy.m_ctrlValues.back().Update(L);
  return 0;
}

int Proxy_GetTime(lua_State* L, void* p) {
  auto& proxy = *static_cast<lua_Proxy*>(p);
  // Without a clock the time is 0, as is the frame time in GetElapsedTime.
  lua_pushnumber(L, proxy.m_pClock ? proxy.m_pClock->GetTime() : 0.0);
  return 1;
}

int Proxy_GetElapsedTime(lua_State* L, void* p) {
  auto& proxy = *static_cast<lua_Proxy*>(p);
  lua_pushnumber(L, proxy.m_pClock ? proxy.m_pClock->GetFrameTime() : 0.0);
  return 1;
}

int Proxy_GetCtrlValue(lua_State* L, void* p) {
  auto& proxy = *static_cast<lua_Proxy*>(p);
  std::string key;
  if (!PopString(L, key)) {
    Print("Error: Bad parameter(1) at function lua_Proxy::GetLuaString expected string.\n");
    lua_pushnil(L);
    return 1;
  }
  if (!proxy.m_pTuning) {
    Print("Error at function lua_Proxy::GetCtrlValue TunningControl is not set.\n");
    lua_pushnil(L);
    return 1;
  }
  // The key is used as given, with no "LuaVariables." in front. A key not known so far is created
  // by the lookup, so reading it adds a leaf to the tuning tree.
  lua_pushnumber(L, proxy.m_pTuning->FindOrCreateLeaf(key).GetValues()[0].m_value);
  return 1;
}

int Proxy_ValueChanged(lua_State* L, void* p) {
  auto& proxy = *static_cast<lua_Proxy*>(p);
  std::string key;
  if (!PopString(L, key)) {
    Print("Error: Bad parameter(1) at function lua_Proxy::ValueChanged expected string.\n");
    lua_pushnil(L);
    return 1;
  }
  if (!proxy.m_pTuning) {
    Print("Error at function lua_Proxy::ValueChanged TunningControl is not set.\n");
    lua_pushnil(L);
    return 1;
  }
  bool bChanged = false;
  // Compares whole keys with those NotifyChanged has recorded. An answer of true lasts as long as
  // the key stays in m_changedKeys; asking does not remove it.
  for (const std::string& k : proxy.m_changedKeys) bChanged = bChanged || k == key;
  lua_pushboolean(L, bChanged);
  return 1;
}

int Proxy_GetSceneByName(lua_State* L, void* p) {
  auto& proxy = *static_cast<lua_Proxy*>(p);
  std::string name;
  if (!PopString(L, name)) {
    Print("Error: Bad parameter(1) at function lua_Proxy::GetSceneByName expected string.\n");
    lua_pushnil(L);
    return 1;
  }
  for (lua_Proxy::CNamedScene& s : proxy.m_scenes) {
    // The first entry with the name decides; later ones of the same name are not reached.
    if (s.m_name != name) continue;
    if (s.m_pRecord)
      PushKnownScene(L, s.m_pRecord);
    else
      s.m_pRecord = MakeScriptScene(L, s.m_pScene, nullptr, s.m_name);
    return 1;
  }
  lua_pushnil(L);
  return 1;
}

int Proxy_SendMessage(lua_State* L, void* p) {
  auto& proxy = *static_cast<lua_Proxy*>(p);
  std::string text;
  if (!PopString(L, text)) {
    Print("Error: Bad parameter(1) at function lua_Proxy::SendMessage expected string.\n");
    return 0;
  }
  // Listeners are called one after another in list order, before the script's call returns.
  for (lua_Proxy::CMessageListener* pListener : proxy.m_listeners) pListener->OnScriptMessage(text);
  return 0;
}

// --- Tables -------------------------------------------------------------------------------

const MethodInfo kSceneMethods[] = {
    {"GetObject", "Scene::GetObject", Scene_GetObject, Fallback::Nil},
    {"GetGeomObject", "Scene::GetGeomObject", Scene_GetGeomObject, Fallback::Nil},
    {"FillTableWithObjectNames", "Scene::FillTableWithObjectNames", Scene_FillTableWithObjectNames, Fallback::None},
    {"FillTableWithGeomObjectNames", "Scene::FillTableWithGeomObjectNames", Scene_FillTableWithGeomObjectNames,
     Fallback::None},
    {"CloneUnitObject", "Scene::CloneUnitObject", Scene_CloneUnitObject, Fallback::None},
    {"HasObject", "Scene::HasObject", Scene_HasObject, Fallback::False},
};

// The fallback of an entry should match what its function normally returns, so that a script gets
// a value of the expected type when the call fails early.
const MethodInfo kObjectMethods[] = {
    {"GetPosition", "lua_Object::GetPosition", Object_GetPosition, Fallback::Nil},
    {"SetPosition", "lua_Object::SetPosition", Object_SetPosition, Fallback::None},
    {"AddAnimation", "lua_Object::AddAnimation", Object_AddAnimation, Fallback::None},
    {"StartAnimation", "lua_Object::StartAnimation", Object_StartAnimation, Fallback::None},
    {"StopAnimation", "lua_Object::StopAnimation", Object_StopAnimation, Fallback::None},
    {"Link", "lua_Object::Link", Object_Link, Fallback::None},
    {"Unlink", "lua_Object::Unlink", Object_Unlink, Fallback::None},
    {"Clone", "lua_Object::Clone", Object_Clone, Fallback::None},
    {"GetName", "lua_Object::GetName", Object_GetName, Fallback::Empty},
    {"IsAnimationStarted", "lua_Object::IsAnimationStarted", Object_IsAnimationStarted, Fallback::False},
    {"StartUnblockedAnimation", "lua_Object::StartUnblockedAnimation", Object_StartAnimation, Fallback::None},
    {"OutputDebugInfo", "lua_Object::OutputDebugInfo", Object_OutputDebugInfo, Fallback::None},
    {"SetBoundingBoxSize", "lua_Object::SetBoundingBoxSize", Object_SetBoundingBoxSize, Fallback::None},
    {"SetStartAnimationFromParent", "lua_Object::SetStartAnimationFromParent", Object_SetStartAnimationFromParent,
     Fallback::None},
    {"GetDistanceToUnit", "lua_Object::GetDistanceToUnit", Object_GetDistanceToUnit, Fallback::Zero},
    {"GetDistanceToCamera", "lua_Object::GetDistanceToCamera", Object_GetDistanceToCamera, Fallback::Zero},
    {"SetAnimationSpeed", "lua_Object::SetAnimationSpeed", Object_SetAnimationSpeed, Fallback::None},
    {"PrintHierarchyToLog", "lua_Object::PrintHierarchyToLog", Object_PrintHierarchyToLog, Fallback::None},
    {"SetMatrixFromObject", "lua_Object::SetMatrixFromObject", Object_SetMatrixFromObject, Fallback::None},
    {"SetMatrixFromObjectAbs", "lua_Object::SetMatrixFromObjectAbs", Object_SetMatrixFromObjectAbs, Fallback::None},
    {"RotateX", "lua_Object::RotateX", Object_RotateX, Fallback::None},
    {"RotateY", "lua_Object::RotateY", Object_RotateY, Fallback::None},
    {"RotateZ", "lua_Object::RotateZ", Object_RotateZ, Fallback::None},
    {"RotateParentZ", "lua_Object::RotateParentZ", Object_RotateParentZ, Fallback::None},
    {"SetScale", "lua_Object::SetScale", Object_SetScale, Fallback::None},
    {"GetEulerAngles", "lua_Object::GetEulerAngles", Object_GetEulerAngles, Fallback::Nil},
    {"GetParentName", "lua_Object::GetParentName", Object_GetParentName, Fallback::Empty},
};

// Most entries reuse the lua_Object functions under their own message names; Clone is a different
// function with different arguments. Rotation, scaling, matrix copying and SetAnimationSpeed are
// absent here, so a script needs the plain object for them.
const MethodInfo kGeomMethods[] = {
    {"GetPosition", "lua_GeomObject::GetPosition", Object_GetPosition, Fallback::Nil},
    {"SetPosition", "lua_GeomObject::SetPosition", Object_SetPosition, Fallback::None},
    {"AddAnimation", "lua_GeomObject::AddAnimation", Object_AddAnimation, Fallback::None},
    {"StartAnimation", "lua_GeomObject::StartAnimation", Object_StartAnimation, Fallback::None},
    {"StopAnimation", "lua_GeomObject::StopAnimation", Object_StopAnimation, Fallback::None},
    {"Link", "lua_GeomObject::Link", Object_Link, Fallback::None},
    {"Unlink", "lua_GeomObject::Unlink", Object_Unlink, Fallback::None},
    {"Clone", "lua_GeomObject::Clone", Geom_Clone, Fallback::None},
    {"IsVisible", "lua_GeomObject::IsVisible", Geom_IsVisible, Fallback::False},
    {"SetVisible", "lua_GeomObject::SetVisible", Geom_SetVisible, Fallback::None},
    {"AddMeshAnimation", "lua_GeomObject::AddMeshAnimation", Geom_AddMeshAnimation, Fallback::None},
    {"AddSkeletalAnimation", "lua_GeomObject::AddSkeletalAnimation", Geom_AddSkeletalAnimation, Fallback::None},
    {"GetName", "lua_GeomObject::GetName", Object_GetName, Fallback::Empty},
    {"IsAnimationStarted", "lua_GeomObject::IsAnimationStarted", Object_IsAnimationStarted, Fallback::False},
    {"StartUnblockedAnimation", "lua_GeomObject::StartUnblockedAnimation", Object_StartAnimation, Fallback::None},
    {"SetStartAnimationFromParent", "lua_GeomObject::SetStartAnimationFromParent", Object_SetStartAnimationFromParent,
     Fallback::None},
    {"SetMaterial", "lua_GeomObject::SetMaterial", Geom_SetMaterial, Fallback::None},
    {"GetMaterialName", "lua_GeomObject::GetMaterialName", Geom_GetMaterialName, Fallback::Empty},
    {"GetDistanceToUnit", "lua_GeomObject::GetDistanceToUnit", Object_GetDistanceToUnit, Fallback::Zero},
    {"GetEulerAngles", "lua_GeomObject::GetEulerAngles", Object_GetEulerAngles, Fallback::Nil},
    {"GetParentName", "lua_GeomObject::GetParentName", Object_GetParentName, Fallback::Empty},
};

// Entries that return nothing use None; SendMessage and RegisterInCtrl are the two.
const MethodInfo kProxyMethods[] = {
    {"GetScene", "lua_Proxy::GetScene", Proxy_GetScene, Fallback::Nil},
    {"RegisterInCtrl", "lua_Proxy::RegisterInCtrl", Proxy_RegisterInCtrl, Fallback::None},
    {"GetTime", "lua_Proxy::GetTime", Proxy_GetTime, Fallback::Zero},
    {"GetElapsedTime", "lua_Proxy::GetElapsedTime", Proxy_GetElapsedTime, Fallback::Zero},
    {"GetCtrlValue", "lua_Proxy::GetCtrlValue", Proxy_GetCtrlValue, Fallback::Nil},
    {"ValueChanged", "lua_Proxy::ValueChanged", Proxy_ValueChanged, Fallback::Nil},
    {"GetSceneByName", "lua_Proxy::GetSceneByName", Proxy_GetSceneByName, Fallback::Nil},
    {"SendMessage", "lua_Proxy::SendMessage", Proxy_SendMessage, Fallback::None},
};

// The __gc handler of the three classes that scripts can construct. It deletes the record but not
// the scene object or scene the record points to.
template <class T>
int DeleteRecord(lua_State* L) {
  void** block = static_cast<void**>(lua_touserdata(L, 1));
  if (block && *block) {
    // The registry references would keep the made script objects alive after their scene record is
    // gone, so they are given back first.
    if constexpr (std::is_same_v<T, lua_Scene>) {
      for (const lua_Scene::CMade& made : static_cast<lua_Scene*>(*block)->m_objects)
        luaL_unref(L, LUA_REGISTRYINDEX, made.m_ref);
    }
    // The slot is cleared afterwards, so a second run finds nothing to delete and Record returns
    // null for this userdata.
    delete static_cast<T*>(*block);
    *block = nullptr;
  }
  return 0;
}

// The body of the constructor globals; upvalue 1 is the class name. The record it makes is blank,
// and PushScriptObject or MakeScriptScene fills it in.
template <class T>
int Construct(lua_State* L) {
  auto** block = static_cast<void**>(lua_newuserdata(L, sizeof(void*)));
  *block = nullptr;
  *block = new T;
  // The metatable, and with it __gc, is attached last, when the slot already holds a finished
  // record.
  luaL_getmetatable(L, lua_tostring(L, lua_upvalueindex(1)));
  lua_setmetatable(L, -2);
  return 1;
}

// Builds the metatable that Record compares against and puts the methods in a table under its
// __index. A null gc marks a class whose records belong to the host.
template <std::size_t N>
void MakeClass(lua_State* L, const char* className, const MethodInfo (&methods)[N], lua_CFunction gc) {
  luaL_newmetatable(L, className);
  lua_newtable(L);
  for (const MethodInfo& m : methods) {
    // The address points into the static table, not to a copy, because the loop variable is a
    // reference. The const_cast is needed as Lua takes a plain void pointer.
    lua_pushlightuserdata(L, const_cast<MethodInfo*>(&m));
    lua_pushstring(L, className);
    // The closure takes both values off the stack as its upvalues 1 and 2, in the order Dispatch
    // reads them.
    lua_pushcclosure(L, Dispatch, 2);
    lua_setfield(L, -2, m.name);
  }
  lua_setfield(L, -2, "__index");
  if (gc) {
    lua_pushcfunction(L, gc);
    lua_setfield(L, -2, "__gc");
  }
  // The metatable stays in the registry under the class name; only the stack copy goes.
  lua_pop(L, 1);
}

// The userdata refers to a record it does not own, as these classes have no __gc. The host must
// keep the record alive for as long as scripts can use the userdata.
void PushHostObject(lua_State* L, void* record, const char* className) {
  auto** block = static_cast<void**>(lua_newuserdata(L, sizeof(void*)));
  *block = record;
  luaL_getmetatable(L, className);
  lua_setmetatable(L, -2);
}

int Unit_GetName(lua_State* L, void* p) {
  auto& unit = *static_cast<LuaUnit*>(p);
  // Dispatch tests m_pObject only for the two object classes, so a unit without a root has to be
  // dealt with here.
  lua_pushstring(L, unit.m_pRoot ? unit.m_pRoot->m_name.c_str() : "");
  return 1;
}
const MethodInfo kUnitTable[] = {{"GetName", "Unit::GetName", Unit_GetName, Fallback::Empty}};

}  // namespace

// Copies the tuning value into its Lua global and, if asked for, starts the function as a new
// coroutine with the value as its argument. Lua errors are logged and do not reach the caller.
void LuaCtrlValue::Update(lua_State* L) const {
  const int height = lua_gettop(L);
  const float v = m_pTuning ? m_pTuning->FindOrCreateLeaf(m_key).GetValues()[0].m_value : 0.0f;
  lua_pushnumber(L, v);
  // The global is set before the coroutine starts, so its body already sees the new value.
  lua_setglobal(L, m_global.c_str());
  if (m_bCoroutine) {
    // The coroutine is kept in a global, "OnSpeed_coroutine" for a function "OnSpeed". Scripts can
    // resume it from there, and each update puts a new one in its place.
    const std::string coroutineName = m_function + "_coroutine";
    lua_getglobal(L, "coroutine");
    if (lua_istable(L, -1)) {
      // An absolute index, because the pushes that follow would shift a relative one.
      const int table = lua_gettop(L);
      lua_getfield(L, table, "create");
      lua_getglobal(L, m_function.c_str());
      // This is where a missing function shows up: its global is nil, and coroutine.create raises
      // an error on it.
      if (lua_pcall(L, 1, 1, 0) != 0) {
        Print("LUA: %s\n", lua_tostring(L, -1) ? lua_tostring(L, -1) : "");
      } else {
        lua_pushvalue(L, -1);
        lua_setglobal(L, coroutineName.c_str());
        const int co = lua_gettop(L);
        lua_getfield(L, table, "resume");
        lua_pushvalue(L, co);
        lua_pushnumber(L, v);
        // Exactly two results are asked for, with nil filling a gap: the success flag at -2 and
        // the first yielded value or the error message at -1. An error inside the coroutine does
        // not fail this call, so the flag is tested separately.
        if (lua_pcall(L, 2, 2, 0) != 0) {
          Print("LUA: %s\n", lua_tostring(L, -1) ? lua_tostring(L, -1) : "");
        } else if (!lua_toboolean(L, -2)) {
          Print("Error while updating ctrl values (coroutine %s).\n", coroutineName);
          Print("LUA: %s\n", lua_tostring(L, -1) ? lua_tostring(L, -1) : "");
        }
      }
    } else {
      Print("LUA: %s\n", "the global \"coroutine\" is not a table");
    }
  }
  // The branches above leave different numbers of values behind; cutting back to the starting
  // height covers them all.
  lua_settop(L, height);
  CheckStack(L, "LuaCtrlValue::Update", height);
}

void lua_Proxy::NotifyChanged(lua_State* L, const std::string& key) {
  // A key is listed once however often it changes. It is recorded before the updates, so a
  // coroutine started by them already gets true from ValueChanged.
  if (std::find(m_changedKeys.begin(), m_changedKeys.end(), key) == m_changedKeys.end()) m_changedKeys.push_back(key);
  // Several bindings may share a key, each with its own global and function, and all of them are
  // refreshed.
  for (const LuaCtrlValue& value : m_ctrlValues)
    if (value.m_key == key) value.Update(L);
}

// The metatables are made first, since the constructors look theirs up by name. Proxy and Unit get
// no constructor global, so scripts can only receive them from the host.
void RegisterLuaSceneBindings(lua_State* L) {
  MakeClass(L, kObjectClass, kObjectMethods, DeleteRecord<lua_Object>);
  MakeClass(L, kGeomClass, kGeomMethods, DeleteRecord<lua_GeomObject>);
  MakeClass(L, kSceneClass, kSceneMethods, DeleteRecord<lua_Scene>);
  MakeClass(L, kProxyClass, kProxyMethods, nullptr);
  MakeClass(L, kUnitClass, kUnitTable, nullptr);
  lua_pushstring(L, kObjectClass);
  lua_pushcclosure(L, Construct<lua_Object>, 1);
  lua_setglobal(L, kObjectClass);
  lua_pushstring(L, kGeomClass);
  lua_pushcclosure(L, Construct<lua_GeomObject>, 1);
  lua_setglobal(L, kGeomClass);
  lua_pushstring(L, kSceneClass);
  lua_pushcclosure(L, Construct<lua_Scene>, 1);
  lua_setglobal(L, kSceneClass);
  lua_getglobal(L, "Vector");
  // A "Vector" the host or a script has already defined is left alone. Otherwise an empty table is
  // put there, so that PushVector has a metatable to attach and scripts can add operators to it
  // later.
  const bool bHasVector = !lua_isnil(L, -1);
  lua_pop(L, 1);
  if (!bHasVector) {
    lua_newtable(L);
    lua_setglobal(L, "Vector");
  }
}

// Each call makes a new userdata around the same proxy, so two pushes are not equal in Lua
// although they share all state.
void PushLuaProxy(lua_State* L, lua_Proxy* pProxy) { PushHostObject(L, pProxy, kProxyClass); }

void PushLuaUnit(lua_State* L, LuaUnit* pUnit) { PushHostObject(L, pUnit, kUnitClass); }

// Leaves the unit's scene on the stack, the same userdata at each call. It differs from a proxy's
// scene in carrying the unit, which gives its objects an animation controller and makes the unit's
// root the target of Unlink.
void PushLuaUnitScene(lua_State* L, LuaUnit* pUnit) {
  // Units' scenes are kept in the registry by the unit's address.
  lua_pushlightuserdata(L, pUnit);
  lua_rawget(L, LUA_REGISTRYINDEX);
  if (!lua_isnil(L, -1)) return;
  lua_pop(L, 1);
  // On failure the nil pushed by MakeScriptScene is the result, and nothing is stored, so a later
  // call tries again.
  if (!MakeScriptScene(L, pUnit->m_pScene, pUnit, "")) return;
  lua_pushlightuserdata(L, pUnit);
  // The scene now has two registry entries, one under its record from MakeScriptScene and one
  // under the unit. The copy feeds the second and leaves the scene on top.
  lua_pushvalue(L, -2);
  lua_rawset(L, LUA_REGISTRYINDEX);
}
