#pragma once
// DAVASIdentifierManager: the platform's advertising-identifier manager, found by class
// name ("ASIdentifierManager", DAVInterop.h) so that the app need not link it.
//
// The shared wrapper is made once per process: it holds the class's "sharedManager" when
// the class answers it and its instances answer both "isAdvertisingTrackingEnabled" and
// "advertisingIdentifier"; otherwise it holds nothing and logs, once, 5000 at level 7
// ("The AdSupport Framework is not currently linked. Some features will not function
// properly. Learn more at <kDAVAdSupportDocumentationURL>").
//
// - advertisingIdentifierString: the identifier's text; nothing without a manager.
// - hasLimitedAdTracking: YES exactly when there is a manager.
// - limitedAdTracking: NO without a manager, else the negation of its tracking answer.
// Safe from any thread.

#include <memory>
#include <optional>
#include <string>

#include "platform/runtime/Object.h"

inline constexpr const char kDAVAdSupportDocumentationURL[] = "https://vediriri.dev/docs/measurement/ad-support";

class DAVASIdentifierManager {
public:
    explicit DAVASIdentifierManager(runtime::Id identifierManager)
        : sharedIdentifierManager_(std::move(identifierManager)) {}

    static std::shared_ptr<DAVASIdentifierManager> sharedInstance();

    std::optional<std::string> advertisingIdentifierString() const;
    bool hasLimitedAdTracking() const { return sharedIdentifierManager_ != nullptr; }
    bool limitedAdTracking() const;

    // Test-only: the next sharedInstance() looks the class up again.
    static void resetForTesting();

private:
    const runtime::Id sharedIdentifierManager_;
};
