#pragma once
// foundation::SharedInstance<T>: the process-wide instance of a class, made on first use and
// let go of by a test reset, so that the next use makes a fresh one.
//
//   SharedInstance<Cache>& sharedCache() {
//       static NeverDestroyed<SharedInstance<Cache>> shared;  // asked for while the process exits
//       return *shared;
//   }
//   std::shared_ptr<Cache> Cache::sharedInstance() {
//       return sharedCache().get([] { return std::make_shared<Cache>(); });
//   }
//
// Thread-safe. get() makes the instance under the holder's lock, so two first uses make one
// instance; `make` must not use the same holder. release() drops the holder's reference after
// unlocking, so the instance's destructor may do anything; callers still holding it keep it.

#include <memory>
#include <mutex>
#include <utility>

#include "platform/dispatch/Mutex.h"

namespace foundation {

template <typename T>
class SharedInstance {
public:
    template <typename Make>
    std::shared_ptr<T> get(Make&& make) {
        dispatch::MutexLock lock(mutex_);
        if (!instance_) instance_ = std::forward<Make>(make)();
        return instance_;
    }

    void release() {
        std::shared_ptr<T> released;
        dispatch::MutexLock lock(mutex_);
        released.swap(instance_);
    }

private:
    dispatch::Mutex mutex_;
    std::shared_ptr<T> instance_ GUARDED_BY(mutex_);
};

}  // namespace foundation
