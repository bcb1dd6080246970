/*
 * Ties listing in the default font to object lifetime; a copy is listed on its own, starting
 * enabled.
 */
#include "Graphics/ObjectInformation.h"

#include "Graphics/Font.h"

CObjectInformation::CObjectInformation() { GetDefaultFont().AddObjectInformation(this); }

CObjectInformation::CObjectInformation(const CObjectInformation&) : CObjectInformation() {}

CObjectInformation::~CObjectInformation() { GetDefaultFont().RemoveObjectInformation(this); }
