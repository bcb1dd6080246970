#pragma once
// Questions about a loaded scene for tools built on the engine. Ray picking on a whole object
// and the cube test against a camera's view are members of GeomObject and Camera.

#include <cstddef>
#include <vector>

class Object;

// Appends root and then every object below it, breadth first; returns the list's length.
std::size_t CollectObjectTree(Object* root, std::vector<Object*>& list);
