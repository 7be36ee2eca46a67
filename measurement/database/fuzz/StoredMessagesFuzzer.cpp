// Turns arbitrary bytes, as the messages stored in rows, back into what the rows hold: the
// first byte chooses a raw event's message (the rest is its `data`) or a queued bundle's
// gzipped bytes. Nothing may crash; a raw event that comes back keeps the row's name,
// time, row ID and fingerprint and carries an origin, and read in place for bundling it
// gives the same encoding (or the same refusal); a bundle that comes back keeps the
// row's ID and re-encodes.

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "measurement/database/DAVBundleQueueTable.h"
#include "measurement/database/DAVDatabase.h"
#include "measurement/database/DAVRawEventsTable.h"
#include "measurement/database/DAVStoredRawEvent.h"
#include "measurement/foundation/DAVFilePaths.h"
#include "measurement/foundation/fuzz/Check.h"
#include "measurement/foundation/fuzz/ScratchContainer.h"
#include "measurement/foundation/fuzz/UploadMessageClasses.h"

using measurementfuzz::check;

namespace {

DAVDatabase* database = nullptr;

void rawEvent(const foundation::Data& bytes) {
    const DAVDatabase::Row row{{"rowid", foundation::Value(int64_t(7))},
                               {"name", foundation::Value("level_up")},
                               {"timestamp", foundation::Value(1700000000.5)},
                               {"metadata_fingerprint", foundation::Value(int64_t(-11))},
                               {"data", foundation::Value(bytes)},
                               {"is_realtime", foundation::Value(int64_t(0))}};
    foundation::Error error;
    auto made = DAVRawEventsTable::rawEventDataFromDictionary(&row, &error);
    if (made) {
        check(made->rowID() == 7 && made->metadataFingerprint() == -11, "the row's IDs");
        check(made->rawEvent()->name() == "level_up" && made->rawEvent()->timestamp() == 1700000000.5,
              "the row's name and time");
        check(!made->rawEvent()->origin().empty(), "an origin");
    } else {
        check(error.isSet(), "a refusal says why");
    }
    // Read in place for bundling, the row gives the same event, or the same refusal.
    foundation::Error storedError;
    auto stored = DAVStoredRawEvent::fromRow(row, &storedError);
    check(bool(stored) == bool(made), "in place, the same refusal");
    if (!made) return;
    auto proto = made->rawEvent()->protoEvent();
    auto expected = proto ? proto->protoBuffer() : std::nullopt;
    foundation::Data encoded;
    check(stored->appendEncoding(encoded) == expected.has_value(), "in place, an encoding when the event has one");
    check(!expected || encoded == *expected, "in place, the event's encoding");
    check(stored->isRealtime() == made->rawEvent()->isRealtime(), "in place, the real-time mark");
}

void queuedBundle(const foundation::Data& bytes) {
    const DAVDatabase::Row row{{"rowid", foundation::Value(int64_t(3))},
                               {"data", foundation::Value(bytes)},
                               {"retry_count", foundation::Value(int64_t(2))}};
    if (auto pair = DAVBundleRowIDSinglePair(row)) {
        check(pair->rowID == 3, "the row's ID");
        check(pair->bundle->protoBuffer().has_value(), "a bundle re-encodes");
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    measurementfuzz::useScratchContainer("stored-messages-fuzzer");
    // Events make their messages through the classes, as in the engine.
    measurementfuzz::registerEventMessageClasses();
    // Kept for the process: the conversion reads no table, but is the database's own.
    static std::shared_ptr<DAVDatabase> kept =
        DAVDatabase::create(kDAVDatabaseFileName, nullptr, dispatch::Queue::main());
    database = kept.get();
    check(database != nullptr, "the database opens");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const foundation::Data bytes(data + 1, data + size);
    if (data[0] & 1) {
        queuedBundle(bytes);
    } else {
        rawEvent(bytes);
    }
    measurementfuzz::waitForReports();
    return 0;
}
