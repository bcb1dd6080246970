#pragma once
// Noise applied to an object as rotation angles or as scale factors, in object space, before
// its world matrix; the translation form is CNoiseTranslation.

#include "Scene/NoiseMotion.h"

class Object;

class CNoiseTransform : public CNoiseCoord {
 public:
  // Turns the object by the noise value as angles about x, y and z (radians), sampled at the
  // object's world position; angles of 2^-23 or less in size turn nothing.
  void ApplyRotation(Object& object);
  // Scales the object by the noise value, per axis.
  void ApplyScaling(Object& object);
};
