/*
 * Checks the fallback to the password database by running the folder lookup as other users, which
 * needs root.
 */
#include "Platform/Locations.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "AsOtherUser.h"

namespace {

// Turns both outcomes into one string, so a path and an error can be compared in the same way.
std::string RootOrError() {
  try {
    return platform::QuillmereRoot().string();
  } catch (const std::runtime_error& e) {
    return std::string("error: ") + e.what();
  }
}

}  // namespace

TEST(Locations, WithoutHomeTheRootIsInThePasswordDatabasesHome) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
  const passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  EXPECT_EQ(fbtest::AsOtherUser(nobody->pw_uid, RootOrError),
            std::string(nobody->pw_dir) + "/.local/share/quillmere");

  // A user the database does not know has no home: no shared temporary folder stands in.
  const std::string unknown = fbtest::AsOtherUser(fbtest::UnknownUser(), RootOrError);
  // rfind with position 0 matches only at the start, so this is a prefix test.
  EXPECT_EQ(unknown.rfind("error: ", 0), 0u) << unknown;
  EXPECT_NE(unknown.find("HOME"), std::string::npos) << unknown;
  EXPECT_NE(unknown.find("QUILLMERE_ROOT"), std::string::npos) << unknown;
}
