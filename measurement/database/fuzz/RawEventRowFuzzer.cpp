// Turns arbitrary bytes, as the stored message of a raw-event row, back into a raw event.
// Nothing may crash; an event that comes back keeps the row's name, time, row ID and
// fingerprint and carries an origin.

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "measurement/database/DAVDatabase.h"
#include "measurement/foundation/DAVFilePaths.h"
#include "measurement/foundation/fuzz/ScratchContainer.h"

namespace {

void check(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "broken: %s\n", what);
    std::abort();
}

DAVDatabase* database = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    measurementfuzz::useScratchContainer("raw-event-row-fuzzer");
    // Kept for the process: the conversion reads no table, but is the database's own.
    static std::shared_ptr<DAVDatabase> kept = DAVDatabase::create(kDAVDatabaseFileName, nullptr);
    database = kept.get();
    check(database != nullptr, "the database opens");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const DAVDatabase::Row row{{"rowid", foundation::Value(int64_t(7))},
                               {"name", foundation::Value("level_up")},
                               {"timestamp", foundation::Value(1700000000.5)},
                               {"metadata_fingerprint", foundation::Value(int64_t(-11))},
                               {"data", foundation::Value(foundation::Data(data, data + size))},
                               {"is_realtime", foundation::Value(int64_t(0))}};
    foundation::Error error;
    if (auto made = database->rawEventDataFromDictionary(&row, &error)) {
        check(made->rowID() == 7 && made->metadataFingerprint() == -11, "the row's IDs");
        check(made->rawEvent()->name() == "level_up" && made->rawEvent()->timestamp() == 1700000000.5,
              "the row's name and time");
        check(!made->rawEvent()->origin().empty(), "an origin");
    } else {
        check(error.isSet(), "a refusal says why");
    }
    measurementfuzz::waitForReports();
    return 0;
}
