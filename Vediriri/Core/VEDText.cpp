/*
 * Two independent text helpers built on ICU: one tests which kinds of characters a UTF-8 string
 * holds, the other orders two strings by the current locale.
 */
#include "Vediriri/Core/VEDText.h"

#include <unicode/uchar.h>
#include <unicode/ucol.h>
#include <unicode/utf8.h>

#include <memory>

#include "platform/foundation/Locale.h"

bool VEDIsAlphanumericOr(std::string_view text, std::string_view extra) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    int32_t length = int32_t(text.size());
    for (int32_t i = 0; i < length;) {
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        // U8_NEXT yields a negative value for malformed UTF-8, so broken text is rejected; empty
        // text passes.
        if (c < 0) return false;
        // Extras match in the ASCII range only. Without the bound, the cast would cut U+202D down
        // to 0x2D and take it for "-".
        if (c < 0x80 && extra.find(char(c)) != std::string_view::npos) continue;
        if ((U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) == 0) return false;
    }
    return true;
}

int VEDLocalizedCaseInsensitiveCompare(const std::string& left, const std::string& right) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UCollator, decltype(&ucol_close)> collator(
        ucol_open(foundation::Locale::current().localeIdentifier().c_str(), &status), &ucol_close);
    // Without a collator the order falls back to bytes, where case counts. Callers should test
    // only the sign, as compare may return values other than -1 and 1.
    if (U_FAILURE(status) || !collator) return left.compare(right);
    ucol_setStrength(collator.get(), UCOL_SECONDARY);  // letters and accents count, case does not
    UCollationResult result = ucol_strcollUTF8(collator.get(), left.data(), int32_t(left.size()), right.data(),
                                               int32_t(right.size()), &status);
    if (U_FAILURE(status)) return left.compare(right);
    return result == UCOL_LESS ? -1 : result == UCOL_GREATER ? 1 : 0;
}
