#pragma once
// Small stateless helpers: formatting into a string, numbers free of the locale, one registry text value, a rough processor
// clock, value setters for tuning bindings, and the reader of text-list assets.

#include <cstdint>
#include <string>
#include <vector>

#include "Platform/Types.h"

// printf into a string of 1 to 4,090 characters; an empty or longer result gives "" (a longer
// result is dropped, not cut).
std::string FormatString(const char* format, ...) __attribute__((format(printf, 1, 2)));

// value as "%.*f" with digits places gives it in the "C" locale, whatever the process locale
// (which the dialog toolkit takes from the environment): for text that is read back.
std::string FixedDecimal(double value, int digits);

// value truncated towards zero as "%i", held to int's range (NaN gives "0"): a float the user
// typed or loaded may lie far outside it.
std::string TruncatedInteger(float value);

// True for a 32-bit process on 64-bit Windows (always false here: one registry view).
bool IsWow64();

// Reads the REG_SZ value root\subkey\valueName into text, up to its first zero byte or its
// length; an empty value leaves text unchanged. S_OK, or E_FAIL for a missing key or value or
// another type (text unchanged). b64BitView asks for the 64-bit view under WOW64.
HRESULT ReadRegistryString(HKEY root, const char* subkey, const char* valueName, std::string& text,
                           bool b64BitView);
// Creates or opens root\subkey and stores text as REG_SZ of exactly its length, without a
// terminating zero; flushes the key. 0, or E_FAIL.
HRESULT WriteRegistryString(HKEY root, const char* subkey, const char* valueName, const std::string& text,
                            bool b64BitView);

// The processor clock in MHz, measured over a 50 ms busy wait when constructed.
struct EstimateCpuClockMhz {
  EstimateCpuClockMhz();

  int32_t m_nMhz = -1;  // -1 before the measurement
};

// Stores x, y into target[0..1]; returns target.
float* SetFloat2(float* target, float x, float y);
// Stores a, b, c, d into target[0..3]; returns target.
float* SetFloat4(float* target, float a, float b, float c, float d);

// Replaces lines with the pieces of the asset split at every line feed and every carriage
// return (a CR LF pair gives an empty piece between). A missing or empty asset logs an error
// and leaves lines unchanged.
void ReadStringsFile(const std::string& name, std::vector<std::string>& lines);
