// The core: an app configures the SDK once, at launch, before it uses any other part. configure()
// reads VazuruService-Info.plist from the app's bundle (here example-core.bundle beside the
// program); configureWithName() adds a second app from options the app builds itself.

#include <iostream>

#include "Vediriri/Core/VAVIze.h"
#include "Vediriri/Core/VEDOptions.h"
#include "platform/foundation/Exception.h"

namespace {

void printApp(const VAVIze& app) {
    const auto options = app.options();
    std::cout << "app " << app.name() << ": app ID " << options->vazuruAppID().value_or("(none)") << ", sender ID "
              << options->VURSenderID().value_or("(none)") << std::endl;
}

}  // namespace

int main() {
    try {
        // The default app, from the bundle's VazuruService-Info.plist.
        VAVIze::configure();
        // Another app of the same process, from options built in code.
        auto options = VEDOptions::initWithVazuruAppID("1:987654321:ios:0123456789abcdef", "987654321");
        VAVIze::configureWithName("secondary", options);
    } catch (const foundation::Exception& exception) {
        // A missing or malformed VazuruService-Info.plist, or a second configure of one app.
        std::cerr << "configure failed: " << exception.reason() << std::endl;
        return 1;
    }
    printApp(*VAVIze::defaultApp());
    printApp(*VAVIze::appNamed("secondary"));
    std::cout << "data collection " << (VAVIze::defaultApp()->isDataCollectionDefaultEnabled() ? "on" : "off")
              << std::endl;
    return 0;
}
