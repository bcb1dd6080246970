// Writes or checks the renderer's effect definitions: runs Definitions.lua with the folder of the
// effect libraries and the mode ("write" or "check"); the exit code is the script's.

#include <lua.hpp>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: fb-effectgen Definitions.lua EFFECTS_FOLDER write|check\n");
    return 2;
  }
  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  int rc = 0;
  if (luaL_loadfile(L, argv[1]) != 0) {
    std::fprintf(stderr, "%s\n", lua_tostring(L, -1));
    rc = 1;
  } else {
    lua_pushstring(L, argv[2]);
    lua_pushstring(L, argv[3]);
    if (lua_pcall(L, 2, 0, 0) != 0) {
      std::fprintf(stderr, "%s\n", lua_tostring(L, -1));
      rc = 1;
    }
  }
  lua_close(L);
  return rc;
}
