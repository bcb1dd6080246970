#pragma once
// A per-frame behaviour attached to a scene object, run after the object's transform is known.

#include <string>

class Object;

class ObjectModifier {
 public:
  virtual ~ObjectModifier() = default;
  // Changes the object for this frame.
  virtual void Apply(Object& object) = 0;
  // The modifier's kind, for diagnostics.
  virtual std::string GetName() const { return "Undefined"; }
};
