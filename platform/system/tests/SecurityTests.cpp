/*
 * Checks that a user counts as an administrator exactly when the effective user is root, asked
 * once through a group SID and once directly. Under root, a forked child gives up its rights and
 * asks again, so the test process keeps its own.
 */
#include "Platform/Errors.h"
#include "Platform/Security.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

namespace {

// Whether the calling user counts as an administrator, asked as the system information log asks.
bool AdministratorMember() {
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  PSID admins = nullptr;
  EXPECT_TRUE(AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0,
                                       &admins));
  // Starts as TRUE, so a call that wrote nothing could not pass for a denial.
  BOOL member = TRUE;
  EXPECT_TRUE(CheckTokenMembership(nullptr, admins, &member));
  EXPECT_EQ(FreeSid(admins), nullptr);
  return member;
}

}  // namespace

TEST(Security, AdministratorOnlyWhenRoot) {
  EXPECT_EQ(AdministratorMember(), geteuid() == 0);
  EXPECT_EQ(IsUserAnAdmin() != FALSE, geteuid() == 0);
  if (geteuid() == 0) {
    // The same questions from an ordinary user.
    pid_t child = fork();
    if (child == 0) {
      // The group has to change first: once the user is no longer root, setgid would be refused.
      // Exit code 2 means the change failed, 1 a wrong answer.
      if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
      _exit(!AdministratorMember() && !IsUserAnAdmin() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
}

TEST(Security, OtherGroupsAndTokensAreRefused) {
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  PSID users = nullptr;
  ASSERT_TRUE(AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, 0x221, 0, 0, 0, 0, 0, 0, &users));
  BOOL member = TRUE;
  EXPECT_TRUE(CheckTokenMembership(nullptr, users, &member));
  EXPECT_FALSE(member);
  // Null stands for the caller's own token; this other value is refused.
  EXPECT_FALSE(CheckTokenMembership(reinterpret_cast<HANDLE>(4), users, &member));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  FreeSid(users);
  PSID tooLong = nullptr;
  // A SID built by this call has at most 8 sub-authorities.
  EXPECT_FALSE(AllocateAndInitializeSid(&nt, 9, 0, 0, 0, 0, 0, 0, 0, 0, &tooLong));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}
