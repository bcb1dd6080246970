#pragma once
// Automation's counted strings and tagged values, as far as the layer's objects hand them out.

#include "Platform/Types.h"

using BSTR = wchar_t*;
using VARTYPE = unsigned short;

#define VT_EMPTY 0
#define VT_I4 3
#define VT_BSTR 8
#define VT_BOOL 11
#define VT_UI4 19

struct VARIANT {
  VARTYPE vt;
  union {
    LONG lVal;
    ULONG ulVal;
    short boolVal;  // VARIANT_TRUE (-1) or VARIANT_FALSE (0)
    BSTR bstrVal;   // owned: VariantClear frees it
  };
};

// A counted copy of the zero-ended text; null for null text or when memory runs out.
BSTR SysAllocString(const wchar_t* text);
// Frees a string of SysAllocString; nothing for null.
void SysFreeString(BSTR text);
// The string's length in characters, without the zero; 0 for null.
UINT SysStringLen(BSTR text);
// Marks the value empty without freeing anything it held.
void VariantInit(VARIANT* value);
// Frees what the value owns and marks it empty.
HRESULT VariantClear(VARIANT* value);
