#pragma once
// The keychain's store file: every item in the order it was added, as a binary property
// list {"items": [{<attributes>, "class": ..., "v_Data": <bytes>}, ...]}, sealed with its
// digest: the file is the binary property list {"contents": <those bytes>, "sha256":
// <their SHA-256>}. A file of the unsealed form (written before stores were sealed) is
// read as it is and sealed by the next write.
//
// A damaged file (empty, not a property list, a digest that does not match, a malformed
// item) is moved aside to "<store>.corrupt" (FileManager::moveDamagedFileAside: kept for
// inspection, never overwritten), logged once, and the store starts empty. A file that
// cannot be read just now (an I/O error), or a damaged one that cannot be moved aside or
// while the store cannot be locked, stays as it is and the call answers errSecIO.
//
// transact() runs a step on the current contents with the store to itself (a lock within
// the process and an advisory lock file shared with other processes); when the step
// answers that it changed the items, they are written back atomically with mode 0600.
// Before that it removes the temporary files that interrupted writes left beside the store.

#include <functional>
#include <vector>

#include "platform/foundation/Value.h"
#include "platform/security/SecBase.h"

namespace security::detail {

struct StoredItem {
    foundation::Dictionary attributes;  // kSecClass among them
    foundation::Data data;
};

enum class Access { Read, Write };

// `step` answers a status; for a Write, success means "write the items back".
// A missing file, or a damaged one moved aside, is an empty store.
OSStatus transact(Access access, const std::function<OSStatus(std::vector<StoredItem>&)>& step);

}  // namespace security::detail
