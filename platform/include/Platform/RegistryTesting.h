#pragma once
// Tests that replace a hive's database file while the process runs (with a damaged one, say).

namespace platform::testing {

// Closes every hive that no open key handle uses, so the next call on a root key opens its file
// again as a program starting would.
void ForgetRegistryHives();

}  // namespace platform::testing
