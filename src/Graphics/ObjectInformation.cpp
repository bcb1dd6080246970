#include "Graphics/ObjectInformation.h"

#include <algorithm>

#include "Graphics/Font.h"

CObjectInformation::CObjectInformation() { GetDefaultFont().objects.push_back(this); }

CObjectInformation::CObjectInformation(const CObjectInformation&) : CObjectInformation() {}

CObjectInformation::~CObjectInformation() {
  auto& providers = GetDefaultFont().objects;
  providers.erase(std::remove(providers.begin(), providers.end(), this), providers.end());
}
