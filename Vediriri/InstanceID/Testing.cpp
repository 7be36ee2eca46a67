#include "Vediriri/InstanceID/Testing.h"

#include "Vediriri/InstanceID/detail/KeyPairTags.h"

namespace vediriri_instanceid {

void resetForTesting() { detail::forgetKeyPairTags(); }

}  // namespace vediriri_instanceid
