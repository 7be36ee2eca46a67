/*
 * Chooses the locale identifier that best fits the user's preferred languages. The table of
 * languages is flattened into one candidate list, the bundle matching ranks those candidates
 * against the preferences, and the first match is taken. The language keys play no part in the
 * choice; only the identifiers listed beside them do. Nothing is cached, so a changed language
 * preference shows in the next call.
 */
#include "Vediriri/Messaging/VEDMessagingLocale.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Locale.h"

// A vector of pairs rather than a map, which keeps the row order and allows a key to occur twice.
// Underscore and hyphen spellings are separate entries, as are older language codes such as
// "iw_IL" beside "he" and "in_ID" beside "id". A key is a candidate only if its own row repeats
// it: "zh_Hans" is not, while "zh-Hans" is.
std::vector<std::pair<std::string, std::vector<std::string>>> VEDMessagingLocale::vediririlocalesMap() {
    return {
        {"sq", {"sq_AL"}},
        {"be", {"be_BY"}},
        {"bg", {"bg_BG"}},
        {"ca", {"ca", "ca_ES"}},
        {"hr", {"hr", "hr_HR"}},
        {"cs", {"cs", "cs_CZ"}},
        {"da", {"da", "da_DK"}},
        {"et", {"et_EE"}},
        {"fi", {"fi", "fi_FI"}},
        {"he", {"he", "iw_IL"}},
        {"hi", {"hi_IN"}},
        {"hu", {"hu", "hu_HU"}},
        {"is", {"is_IS"}},
        {"id", {"id", "in_ID", "id_ID"}},
        {"ga", {"ga_IE"}},
        {"ko", {"ko", "ko_KR", "ko-KR"}},
        {"lv", {"lv_LV"}},
        {"lt", {"lt_LT"}},
        {"mk", {"mk_MK"}},
        {"ms", {"ms_MY"}},
        {"ms", {"mt_MT"}},
        {"pl", {"pl", "pl_PL", "pl-PL"}},
        {"ro", {"ro", "ro_RO"}},
        {"ru", {"ru_RU", "ru", "ru_BY", "ru_KZ", "ru-RU"}},
        {"sk", {"sk", "sk_SK"}},
        {"sl", {"sl_SI"}},
        {"sv", {"sv", "sv_SE", "sv-SE"}},
        {"tr", {"tr", "tr-TR", "tr_TR"}},
        {"uk", {"uk", "uk_UA"}},
        {"vi", {"vi", "vi_VN"}},
        {"ar", {"ar",    "ar_DZ", "ar_BH", "ar_EG", "ar_IQ", "ar_JO", "ar_KW", "ar_LB", "ar_LY", "ar_MA", "ar_OM",
                "ar_QA", "ar_SA", "ar_SD", "ar_SY", "ar_TN", "ar_AE", "ar_YE", "ar_GB", "ar-IQ", "ar_US"}},
        {"zh_Hans", {"zh_CN", "zh_SG", "zh-Hans"}},
        {"zh_Hant", {"zh_HK", "zh_TW", "zh-Hant", "zh-HK", "zh-TW"}},
        {"nl", {"nl", "nl_BE", "nl_NL", "nl-NL"}},
        {"en", {"en",    "en_AU", "en_CA", "en_IN", "en_IE", "en_MT", "en_NZ", "en_PH", "en_SG", "en_ZA",
                "en_GB", "en_US", "en_AE", "en-AE", "en_AS", "en-AU", "en_BD", "en-CA", "en_EG", "en_ES",
                "en_GB", "en-GB", "en_HK", "en_ID", "en-IN", "en_NG", "en-PH", "en_PK", "en-SG", "en-US"}},
        {"fr", {"fr", "fr_BE", "fr_CA", "fr_FR", "fr_LU", "fr_CH", "fr-CA", "fr-FR", "fr_MA"}},
        {"de", {"de", "de_AT", "de_DE", "de_LU", "de_CH", "de-DE"}},
        {"el", {"el", "el_CY", "el_GR"}},
        {"it", {"it", "it_IT", "it_CH", "it-IT"}},
        {"ja", {"ja", "ja_JP", "ja_JP_JP", "ja-JP"}},
        {"no", {"nb", "no_NO", "no_NO_NY", "nb_NO"}},
        {"pt_BR", {"pt_BR", "pt-BR"}},
        {"pt_PT", {"pt", "pt_PT", "pt-PT"}},
        {"sr", {"sr_BA", "sr_ME", "sr_RS", "sr_Latn_BA", "sr_Latn_ME", "sr_Latn_RS"}},
        {"es_ES", {"es", "es_ES", "es-ES"}},
        {"es_MX", {"es-MX", "es_MX", "es_US", "es-US"}},
        {"es_419", {"es_AR", "es_BO", "es_CL", "es_CO", "es_CR", "es_DO", "es_EC", "es_SV", "es_GT", "es_HN",
                    "es_NI", "es_PA", "es_PY", "es_PE", "es_PR", "es_UY", "es_VE", "es-AR", "es-CL", "es-CO"}},
        {"th", {"th", "th_TH", "th_TH_TH"}},
    };
}

// Drops the keys and appends each row's identifiers in table order, so the list begins "sq_AL",
// "be_BY", "bg_BG", "ca", "ca_ES". A new identifier becomes a candidate just by being added to its
// row.
std::vector<std::string> VEDMessagingLocale::vediririLocales() {
    std::vector<std::string> locales;
    for (const auto& [key, identifiers] : vediririlocalesMap()) {
        locales.insert(locales.end(), identifiers.begin(), identifiers.end());
    }
    return locales;
}

std::string VEDMessagingLocale::currentLocale() {
    auto matches = foundation::Bundle::preferredLocalizationsFromArray(vediririLocales(),
                                                                       foundation::Locale::preferredLanguages());
    // front() on an empty vector is undefined, so the empty case is handled first, and "en" keeps
    // the result usable.
    return matches.empty() ? "en" : matches.front();
}
