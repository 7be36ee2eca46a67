#include "platform/uikit/DisplayObserver.h"

namespace uikit {
namespace {

std::shared_ptr<DisplayObserver>& installed() {
    static std::shared_ptr<DisplayObserver> observer;
    return observer;
}

}  // namespace

void setDisplayObserver(std::shared_ptr<DisplayObserver> observer) { installed() = std::move(observer); }

std::shared_ptr<DisplayObserver> displayObserver() { return installed(); }

}  // namespace uikit
