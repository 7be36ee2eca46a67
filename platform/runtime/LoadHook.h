#pragma once
// A load-time hook: a static LoadHook object in a library runs its function when the
// image is loaded, before main for libraries linked into the executable. Static
// archives drop objects nothing refers to, so a library holding hooks is linked whole
// (ved_module(... WHOLE ...)).
//
//   namespace { const runtime::LoadHook registerMessaging([] { VAVIze::registerInternalLibrary(...); }); }
//
// A hook may use only what is created on first use (function-local statics and
// constant-initialised constants): other images' namespace-scope objects may not be
// constructed yet.

#include <utility>

namespace runtime {

class LoadHook {
public:
    template <class F>
    explicit LoadHook(F&& hook) {
        std::forward<F>(hook)();
    }
};

}  // namespace runtime
