#pragma once
// The per-machine analytics identifiers under HKLM\Software\Quillmere (64-bit view), shared by
// both programs so a machine is one client whichever runs.

#include <cstdint>
#include <string>

// The stored "ClientGuid" as it stands, bNew false; else a new id ("%08X-%04X-..."), stored and
// returned with bNew true; empty when it cannot be stored.
std::string GetClientGuid(bool& bNew);
// The stored "SessionCount" plus one (1 when it is no decimal number that fits, or would
// overflow); written back in decimal.
int32_t NextSessionCount();
