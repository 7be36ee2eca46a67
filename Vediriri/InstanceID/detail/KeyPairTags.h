#pragma once
// The once-made current key-pair tags, forgotten for tests (see Testing.h).

namespace vediriri_instanceid::detail {

void forgetKeyPairTags();

}  // namespace vediriri_instanceid::detail
