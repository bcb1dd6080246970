/*
 * Builds and frees SIDs and answers whether the process has administrator rights. That right is
 * mapped to an effective user ID of 0, and the one group with possible members is the built-in
 * Administrators.
 */
#include "Platform/Security.h"

#include "Platform/Errors.h"

#include <unistd.h>

#include <cstring>

namespace {

// The platform's layout of a SID.
struct Sid {
  BYTE Revision;
  BYTE SubAuthorityCount;
  SID_IDENTIFIER_AUTHORITY IdentifierAuthority;
  DWORD SubAuthority[8];
};

// Matches S-1-5-32-544: authority 5 with exactly two subauthorities, so a longer SID with the same
// start does not match.
bool IsAdministrators(const Sid& sid) {
  static const BYTE kNtAuthority[6] = {0, 0, 0, 0, 0, 5};
  return sid.SubAuthorityCount == 2 && std::memcmp(sid.IdentifierAuthority.Value, kNtAuthority, 6) == 0 &&
         sid.SubAuthority[0] == SECURITY_BUILTIN_DOMAIN_RID && sid.SubAuthority[1] == DOMAIN_ALIAS_RID_ADMINS;
}

}  // namespace

BOOL AllocateAndInitializeSid(PSID_IDENTIFIER_AUTHORITY pIdentifierAuthority, BYTE nSubAuthorityCount,
                              DWORD nSubAuthority0, DWORD nSubAuthority1, DWORD nSubAuthority2,
                              DWORD nSubAuthority3, DWORD nSubAuthority4, DWORD nSubAuthority5,
                              DWORD nSubAuthority6, DWORD nSubAuthority7, PSID* pSid) {
  // The limit of 8 keeps the copy below inside SubAuthority.
  if (!pIdentifierAuthority || !pSid || nSubAuthorityCount > 8) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The caller owns the SID and must release it with FreeSid, which pairs this new with delete.
  // Unused subauthorities stay zero.
  auto* sid = new Sid{};
  sid->Revision = 1;
  sid->SubAuthorityCount = nSubAuthorityCount;
  sid->IdentifierAuthority = *pIdentifierAuthority;
  const DWORD subs[8] = {nSubAuthority0, nSubAuthority1, nSubAuthority2, nSubAuthority3,
                         nSubAuthority4, nSubAuthority5, nSubAuthority6, nSubAuthority7};
  std::memcpy(sid->SubAuthority, subs, nSubAuthorityCount * sizeof(DWORD));
  *pSid = sid;
  return TRUE;
}

PVOID FreeSid(PSID pSid) {
  delete static_cast<Sid*>(pSid);
  return nullptr;
}

BOOL CheckTokenMembership(HANDLE TokenHandle, PSID SidToCheck, PBOOL IsMember) {
  // Only the null token, meaning the caller's own, is supported.
  if (TokenHandle) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!SidToCheck || !IsMember) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *IsMember = IsAdministrators(*static_cast<const Sid*>(SidToCheck)) && geteuid() == 0 ? TRUE : FALSE;
  // Success means the check ran; the answer itself is in IsMember.
  return TRUE;
}

BOOL IsUserAnAdmin() { return geteuid() == 0 ? TRUE : FALSE; }
