#include "Graphics/ObjectInformation.h"

#include <algorithm>

std::vector<CObjectInformation*>& GetObjectInformationProviders() {
  static std::vector<CObjectInformation*> s_providers;
  return s_providers;
}

CObjectInformation::CObjectInformation() { GetObjectInformationProviders().push_back(this); }

CObjectInformation::CObjectInformation(const CObjectInformation&) : CObjectInformation() {}

CObjectInformation::~CObjectInformation() {
  auto& providers = GetObjectInformationProviders();
  providers.erase(std::remove(providers.begin(), providers.end(), this), providers.end());
}
