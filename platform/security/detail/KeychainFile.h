#pragma once
// The keychain's store file: every item in the order it was added, as a binary property
// list {"items": [{<attributes>, "class": ..., "v_Data": <bytes>}, ...]}, sealed with its
// digest: the file is the binary property list {"contents": <those bytes>, "sha256":
// <their SHA-256>}. A file whose digest does not match is refused like a malformed one;
// a file of the unsealed form (written before stores were sealed) is read as it is and
// sealed by the next write.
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
// A missing file is an empty store; an unreadable or malformed one is errSecIO.
OSStatus transact(Access access, const std::function<OSStatus(std::vector<StoredItem>&)>& step);

}  // namespace security::detail
