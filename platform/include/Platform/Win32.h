#pragma once
// Everything the system's code takes from the Win32 platform.

#include "Platform/Types.h"
#include "Platform/Errors.h"
#include "Platform/ErrorString.h"
#include "Platform/CRT.h"
#include "Platform/Resources.h"
#include "Platform/KernelObject.h"
