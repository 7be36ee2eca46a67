/*
 * Converts between a date and the text of its file. setDate writes seconds counted from 2001, and
 * date() reads them back and moves them to the 1970 base; nothing is cached between calls.
 */
#include "diagnostics/VEDDiagnosticsDateFileStorage.h"

#include "platform/foundation/FileManager.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/Text.h"

std::shared_ptr<VEDDiagnosticsDateFileStorage> VEDDiagnosticsDateFileStorage::initWithFileURL(
    const std::optional<std::string>& fileURL) {
    if (!fileURL) return nullptr;
    return std::make_shared<VEDDiagnosticsDateFileStorage>(*fileURL);
}

bool VEDDiagnosticsDateFileStorage::setDate(const std::optional<foundation::Date>& date,
                                            foundation::Error* error) const {
    // "%f" keeps six decimals, so a date read back can differ from the one written by a fraction
    // of a microsecond.
    const std::string text = date ? foundation::format("%f", date->timeIntervalSinceReferenceDate()) : std::string();
    return foundation::FileManager::writeAtomically(fileURL_, text, error);
}

std::optional<foundation::Date> VEDDiagnosticsDateFileStorage::date() const {
    auto bytes = foundation::FileManager::contentsAtPath(fileURL_);
    if (!bytes || bytes->empty()) return std::nullopt;
    const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    if (!foundation::isValidUTF8(text)) return std::nullopt;
    // A file holding "700000000.000000" gives 700000000 + 978307200 = 1678307200 seconds since
    // 1970.
    return foundation::Date(foundation::doubleValue(text) + foundation::Date::kTimeIntervalSince1970At2001);
}
