#pragma once
// The scripting face of the scene graph on the Lua 5.1 C API: method tables for scenes and
// units ("lua_Scene"), objects ("lua_Object"), geometry objects ("lua_GeomObject"), the host
// ("lua_Proxy") and units ("Unit"), whose animations go to the unit's AnimationController.
// A host calls RegisterLuaSceneBindings once on its state, then pushes its proxy and units.
//
// Every method runs with its receiver taken off the stack, reads its arguments from the top
// down, logs a bad argument (never raising a Lua error) and catches every C++ exception at its
// boundary, logging the method's name and the exception's text. Script objects are made on
// demand through the constructor globals and remembered by their owner; one takes the global
// of its name only when that global is free or already holds it. Main thread only.

#include "Scene/AnimationController.h"

#include <string>
#include <vector>

struct lua_State;
class CTimer;
class Object;
class Scene;
class TuningControl;

// A scene subtree with its own animations: the "Unit" of scripts.
struct LuaUnit {
  Scene* m_pScene = nullptr;  // where its objects are registered
  Object* m_pRoot = nullptr;  // the subtree's root
  AnimationController m_controller;
};

// A scene or unit as scripts see it, and the script objects made for it.
struct lua_Scene {
  struct CMade {
    std::string m_name;
    bool m_bGeometry;  // a lua_GeomObject
    int m_ref;         // the userdata, in the registry
  };
  Scene* m_pScene = nullptr;
  LuaUnit* m_pUnit = nullptr;  // set for a unit
  std::vector<CMade> m_objects;
};

// One script object: a scene object (or geometry object) and the unit it belongs to.
struct lua_Object {
  bool m_bDebugOutput = false;
  float m_boundingBoxSize = 0;
  Object* m_pObject = nullptr;  // not owned
  lua_Scene* m_pOwner = nullptr;
  AnimationController* m_pController = nullptr;  // the unit's; null for a plain scene
};
struct lua_GeomObject : lua_Object {};

// A Lua global kept equal to a tuning value, optionally resuming a coroutine with it.
struct LuaCtrlValue {
  std::string m_global;
  std::string m_key;  // "LuaVariables." + value name
  std::string m_function;
  bool m_bCoroutine = false;
  TuningControl* m_pTuning = nullptr;

  // Sets the global to the value (creating the leaf when absent); with the coroutine flag,
  // creates the coroutine of the function (kept in function + "_coroutine") and resumes it
  // with the value. Failures are logged; the stack is left as found.
  void Update(lua_State* L) const;
};

// The host as scripts see it.
struct lua_Proxy {
  // Told every text a script sends.
  class CMessageListener {
   public:
    virtual void OnScriptMessage(const std::string& text) = 0;

   protected:
    ~CMessageListener() = default;
  };
  struct CNamedScene {
    Scene* m_pScene = nullptr;
    std::string m_name;
    lua_Scene* m_pRecord = nullptr;  // once made
  };

  // A key changed in the tuning: remembered for ValueChanged, and its values brought to Lua.
  void NotifyChanged(lua_State* L, const std::string& key);

  Scene* m_pScene = nullptr;
  std::string m_sceneName;  // the global its lua_Scene is kept in
  bool m_bMade = false;
  lua_Scene* m_pSceneRecord = nullptr;
  TuningControl* m_pTuning = nullptr;  // may be absent
  CTimer* m_pClock = nullptr;
  std::vector<LuaCtrlValue> m_ctrlValues;
  std::vector<std::string> m_changedKeys;
  std::vector<CNamedScene> m_scenes;
  std::vector<CMessageListener*> m_listeners;  // not owned
};

// Registers the five metatables with their method tables, the constructor globals
// "lua_Object", "lua_GeomObject" and "lua_Scene", and "Vector" (the metatable of returned
// vectors) when it is not set yet.
void RegisterLuaSceneBindings(lua_State* L);
// Pushes the proxy (not owned) as a script object.
void PushLuaProxy(lua_State* L, lua_Proxy* pProxy);
// Pushes the unit (not owned) as a script object.
void PushLuaUnit(lua_State* L, LuaUnit* pUnit);
// Pushes the lua_Scene of a unit, made on first request (owned by the state).
void PushLuaUnitScene(lua_State* L, LuaUnit* pUnit);
