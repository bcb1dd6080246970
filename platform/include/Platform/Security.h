#pragma once
// Security identifiers and the membership checks the system makes. The user counts as a member
// of the built-in Administrators group only when the process runs as root; no other group is
// answered for.

#include "Platform/Types.h"

struct SID_IDENTIFIER_AUTHORITY {
  BYTE Value[6];
};
using PSID_IDENTIFIER_AUTHORITY = SID_IDENTIFIER_AUTHORITY*;
using PSID = PVOID;
using PBOOL = BOOL*;

#define SECURITY_NT_AUTHORITY {{0, 0, 0, 0, 0, 5}}
#define SECURITY_BUILTIN_DOMAIN_RID 0x00000020
#define DOMAIN_ALIAS_RID_ADMINS 0x00000220

// Makes a SID of the authority and the first nSubAuthorityCount (at most 8) sub-authorities;
// free it with FreeSid.
BOOL AllocateAndInitializeSid(PSID_IDENTIFIER_AUTHORITY pIdentifierAuthority, BYTE nSubAuthorityCount,
                              DWORD nSubAuthority0, DWORD nSubAuthority1, DWORD nSubAuthority2,
                              DWORD nSubAuthority3, DWORD nSubAuthority4, DWORD nSubAuthority5,
                              DWORD nSubAuthority6, DWORD nSubAuthority7, PSID* pSid);
// Frees a SID of AllocateAndInitializeSid; returns null.
PVOID FreeSid(PSID pSid);
// Whether the calling thread's user (TokenHandle null) is a member of the group SidToCheck;
// ERROR_INVALID_HANDLE for any other token, which the layer does not hand out.
BOOL CheckTokenMembership(HANDLE TokenHandle, PSID SidToCheck, PBOOL IsMember);
// TRUE when the process runs as root.
BOOL IsUserAnAdmin();
