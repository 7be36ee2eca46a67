#pragma once
// Once-only initialisation: the first call with a flag runs the block; every other call,
// from any thread, waits until it has run and then returns. Flags are usually static.

#include <mutex>
#include <utility>

namespace dispatch {

using OnceFlag = std::once_flag;

template <class Block>
void once(OnceFlag& flag, Block&& block) {
    std::call_once(flag, std::forward<Block>(block));
}

}  // namespace dispatch
