#pragma once
// One-shot change watches on keys, behind RegNotifyChangeKeyValue. A background thread wakes
// when a hive's files change (inotify; at the latest every half second) and compares each
// watched key's change stamps with those taken when the watch was armed, so changes made by
// other processes are seen as well as this one's.

#include "Hive.h"

namespace platform {

// Arms a watch of key, set through the key handle `handle`. With an event, returns at once and
// sets the event at the first change that filter selects (or when the key is removed or the
// handle closed); with a null event, returns only after that.
LONG WatchKey(std::shared_ptr<Hive> hive, Hive::KeyId key, ULONG_PTR handle, bool subtree, DWORD filter, HANDLE event);

// Ends every watch armed through handle as a change would.
void EndWatches(ULONG_PTR handle);

}  // namespace platform
