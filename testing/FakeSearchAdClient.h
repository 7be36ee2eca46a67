#pragma once
// vedtest::FakeSearchAdClient: the platform's search-ad attribution client as a double,
// registered by name ("ADClient") for the object's life (a class it displaced comes back
// after). Its class operation "sharedClient" answers the one client; the client implements
// exactly one of the three attribution operations, the one the answer it was made with
// belongs to, with the signatures the measurement reporters look for:
//   "requestAttributionDetailsWithBlock:" void(DetailsHandler)
//   "lookupAdConversionDetails:" void(ConversionDetailsHandler)
//   "determineAppInstallationAttributionWithCompletionHandler:" void(AttributionHandler)
// Each request is counted when it is made and answered once, later, on the double's own
// serial queue "ADClient" (pending work until the handler returns, so a wait for
// quiescence waits for the answer too), with the answer current at that time.
//
// Thread-safe. Destroying the double unregisters the class; answers already queued still
// run.

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/dispatch/Queue.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"
#include "platform/runtime/ClassRegistry.h"
#include "platform/time/Date.h"

namespace vedtest {

class FakeSearchAdClient {
public:
    using DetailsHandler =
        std::function<void(std::optional<foundation::Dictionary> details, std::shared_ptr<foundation::Error> error)>;
    using ConversionDetailsHandler = std::function<void(std::optional<foundation::Date> purchaseDate,
                                                        std::optional<foundation::Date> impressionDate)>;
    using AttributionHandler = std::function<void(bool attributed)>;

    // The key the details operation files its one entry under.
    static constexpr const char kDetailsVersionKey[] = "Version3.1";

    enum class Operation { Details, ConversionDetails, Attribution };
    struct Answer {
        Operation operation = Operation::Details;
        std::optional<foundation::Dictionary> details;  // Details: the whole dictionary
        std::shared_ptr<foundation::Error> error;       // Details: the error, if any
        std::optional<foundation::Date> purchaseDate;   // ConversionDetails
        std::optional<foundation::Date> impressionDate;
        bool attributed = false;  // Attribution
    };

    // Details of one entry: "iad-attribution" "true", the campaign's name, ID and keyword.
    static Answer attributedDetails(const std::string& campaign, const std::string& keyword,
                                    const std::string& campaignID = "7654321");
    // Details of one entry: "iad-attribution" "false".
    static Answer unattributedDetails();
    // The client's placeholder details (campaign ID "1234567890", name "CampaignName").
    static Answer placeholderDetails();
    // Details whose one entry is the value given (a dictionary, or anything else).
    static Answer detailsEntry(foundation::Value entry);
    static Answer detailsError();
    static Answer neitherDetailsNorError();
    static Answer conversionDates(std::optional<foundation::Date> purchase, std::optional<foundation::Date> impression);
    static Answer attribution(bool attributed);

    explicit FakeSearchAdClient(Answer answer);
    ~FakeSearchAdClient();
    FakeSearchAdClient(const FakeSearchAdClient&) = delete;
    FakeSearchAdClient& operator=(const FakeSearchAdClient&) = delete;

    // Later requests get this answer; it must belong to the same operation.
    void setAnswer(Answer answer);
    size_t requests() const;
    size_t answers() const;  // answers whose handler has returned
    // Waits in real time until `count` answers have returned; false when they did not.
    bool waitForAnswers(size_t count, double seconds) const;

private:
    struct State;
    const std::shared_ptr<State> state_;
    std::optional<runtime::ScopedClass> class_;
};

}  // namespace vedtest
