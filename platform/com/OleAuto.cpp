/*
 * Allocates length-prefixed strings and clears the variants that own them. A BSTR points past its
 * prefix, so it must be freed with SysFreeString, not free.
 */
#include "Platform/OleAuto.h"

#include "Platform/Errors.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>

// The byte length sits in the four bytes before the characters, as callers of SysStringLen expect.
BSTR SysAllocString(const wchar_t* text) {
  if (!text) return nullptr;
  const std::size_t length = std::wcslen(text);
  // With a four-byte wchar_t, "abc" takes 4 + 4 * 4 = 20 bytes, and the prefix holds 12, leaving
  // out the terminator.
  auto* block = static_cast<std::uint8_t*>(std::malloc(sizeof(std::uint32_t) + (length + 1) * sizeof(wchar_t)));
  if (!block) return nullptr;
  const auto bytes = static_cast<std::uint32_t>(length * sizeof(wchar_t));
  std::memcpy(block, &bytes, sizeof bytes);
  auto* characters = reinterpret_cast<wchar_t*>(block + sizeof(std::uint32_t));
  std::wmemcpy(characters, text, length + 1);
  return characters;
}

void SysFreeString(BSTR text) {
  if (text) std::free(reinterpret_cast<std::uint8_t*>(text) - sizeof(std::uint32_t));
}

UINT SysStringLen(BSTR text) {
  if (!text) return 0;
  std::uint32_t bytes;
  std::memcpy(&bytes, reinterpret_cast<std::uint8_t*>(text) - sizeof bytes, sizeof bytes);
  return bytes / sizeof(wchar_t);
}

void VariantInit(VARIANT* value) { value->vt = VT_EMPTY; }

HRESULT VariantClear(VARIANT* value) {
  if (!value) return E_INVALIDARG;
  if (value->vt == VT_BSTR) SysFreeString(value->bstrVal);
  // Marking the value empty keeps a second VariantClear from freeing the string again.
  value->vt = VT_EMPTY;
  return S_OK;
}
