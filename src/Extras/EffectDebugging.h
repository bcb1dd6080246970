#pragma once
// Effect and material debugging: dumps, technique choice by validation or name and live reload
// are members of the effect classes (defined beside this); the one free step is here.

#include "Graphics/LuaMetaText.h"

class Effect;

// Expands a meta effect once with fixed values (none: an empty set) and rebuilds it; logs when
// its blocks read a name the values lack. Nothing for no effect or one without blocks.
void MakeMetaEffectWithoutStaticVariables(Effect* pEffect, const MetaVariables* pValues);
