/*
 * Holds the fixed name tables and turns internal names and parameter lists into readable text for
 * log lines. The event, parameter and user-property formatters each pass their own table to
 * DAVFormattedName, which searches it backwards from the internal name to a public one. The
 * parameter list formatter builds on the parameter one and on the error code names. The tables are
 * filled on first use and only read afterwards, which is why they need no lock.
 */
#include "measurement/foundation/DAVInternalNames.h"

#include <algorithm>
#include <vector>

#include "measurement/foundation/DAVInterop.h"
#include "measurement/foundation/DAVMeasurementMonitor.h"
#include "measurement/foundation/DAVValue.h"
#include "platform/foundation/Text.h"

namespace {

// Built on first use and never destroyed: any thread may read them while the process exits.
const foundation::Dictionary& table(std::initializer_list<std::pair<const char*, const char*>> rows) {
    // emplace keeps the first row if a public name is listed twice, so a later duplicate would be
    // ignored without notice.
    auto* made = new foundation::Dictionary;
    for (const auto& [publicName, internalName] : rows) made->emplace(publicName, internalName);
    return *made;
}

}  // namespace

const foundation::Dictionary& DAVInternalEventNames() {
    // The language runs this initialiser once even when several threads arrive together; the
    // others wait and get the same table.
    static const foundation::Dictionary& names = table({
        {"adunit_exposure", "_xu"},
        {"ad_activeview", "_aa"},
        {"ad_click", "_ac"},
        {"ad_exposure", "_xa"},
        {"ad_impression", "_ai"},
        {"ad_query", "_aq"},
        {"ad_reward", "_ar"},
        {"app_background", "_ab"},
        {"app_clear_data", "_cd"},
        {"app_exception", "_ae"},
        {"app_remove", "_ui"},
        {"app_store_refund", "_asr"},
        {"app_store_subscription_cancel", "_asse"},
        {"app_store_subscription_convert", "_assc"},
        {"app_store_subscription_renew", "_assr"},
        {"app_update", "_au"},
        {"error", "_err"},
        {"vediriri_campaign", "_cmp"},
        {"first_open", "_f"},
        {"za_campaign", "_cmp"},
        {"za_extra_parameter", "_ep"},
        {"in_app_purchase", "_iap"},
        {"notification_dismiss", "_nd"},
        {"notification_foreground", "_nf"},
        {"notification_open", "_no"},
        {"notification_receive", "_nr"},
        {"os_update", "_ou"},
        {"screen_view", "_vs"},
        {"session_start", "_s"},
        {"user_engagement", "_e"},
    });
    return names;
}

const foundation::Dictionary& DAVInternalParameterNames() {
    // Short names are unique neither within a table nor across tables: "_ai" is ad_unit_id here
    // but ad_impression among the events. A name therefore has to be looked up in the table of its
    // own kind.
    static const foundation::Dictionary& names = table({
        {"ad_event_id", "_aeid"},
        {"ad_unit_id", "_ai"},
        {"app_in_background", "_aib"},
        {"deferred_analytics_collection", "_dac"},
        {"engagement_time_msec", "_et"},
        {"exposure_time", "_xt"},
        {"vediriri_conversion", "_c"},
        {"vediriri_debug", "_dbg"},
        {"vediriri_error", "_err"},
        {"vediriri_error_length", "_el"},
        {"vediriri_error_value", "_ev"},
        {"vediriri_event_origin", "_o"},
        {"vediriri_previous_class", "_pc"},
        {"vediriri_previous_id", "_pi"},
        {"vediriri_previous_screen", "_pn"},
        {"vediriri_realtime", "_r"},
        {"vediriri_screen", "_sn"},
        {"vediriri_screen_class", "_sc"},
        {"vediriri_screen_id", "_si"},
        {"za_conversion", "_c"},
        {"za_debug", "_dbg"},
        {"za_error", "_err"},
        {"za_error_length", "_el"},
        {"za_error_value", "_ev"},
        {"za_screen_id", "_si"},
        {"za_event_id", "_eid"},
        {"za_event_name", "_en"},
        {"za_event_origin", "_o"},
        {"za_extra_params_ct", "_epc"},
        {"za_group_name", "_gn"},
        {"za_index", "_i"},
        {"za_list_length", "_ll"},
        {"za_previous_class", "_pc"},
        {"za_previous_id", "_pi"},
        {"za_previous_screen", "_pn"},
        {"za_realtime", "_r"},
        {"za_screen", "_sn"},
        {"za_screen_class", "_sc"},
        {"message_id", "_nmid"},
        {"message_name", "_nmn"},
        {"message_time", "_nmt"},
        {"message_type", "_nmc"},
        {"message_device_time", "_ndt"},
        {"previous_app_version", "_pv"},
        {"previous_first_open_count", "_pfo"},
        {"previous_doz_app_id", "_pdoz"},
        {"previous_os_version", "_po"},
        {"session_id", "_sid"},
        {"session_number", "_sno"},
        {"topic", "_nt"},
        {"update_with_analytics", "_uwa"},
    });
    return names;
}

const foundation::Dictionary& DAVInternalUserPropertyNames() {
    static const foundation::Dictionary& names = table({
        {"vediriri_last_notification", "_ln"},
        {"first_open_after_install", "_fi"},
        {"first_open_time", "_fot"},
        {"za_session_id", "_sid"},
        {"za_session_number", "_sno"},
        {"last_deep_link_referrer", "_ldl"},
        {"lifetime_user_engagement", "_lte"},
        {"session_user_engagement", "_se"},
        {"user_id", "_id"},
    });
    return names;
}

const std::map<int64_t, std::string>& DAVErrorEventCodeNames() {
    // These numbers have to agree with DAVErrorEventCode in the header. A code added only there is
    // still logged, but as a bare number.
    static const auto* names = new std::map<int64_t, std::string>{
        {0, "NoError"},
        {1, "InvalidDOZAppID"},
        {2, "InvalidEventName"},
        {3, "InvalidParameterName"},
        {4, "InvalidParameterValue"},
        {5, "ParameterLimitReached"},
        {6, "InvalidUserPropertyName"},
        {7, "UserPropertyValueTooLong"},
        {8, "EventLimitReached"},
        {9, "UserPropertyLimitReached"},
        {10, "ConversionEventLimitReached"},
        {11, "EventIsBlacklisted"},
        {12, "UserPropertyIsBlacklisted"},
        {13, "EventNameIsReserved"},
        {14, "ParameterNameIsReserved"},
        {15, "UserPropertyNameIsReserved"},
        {16, "PublicEventLimitReached"},
        {17, "TooManyExtraParamEvents"},
        {18, "ValueIsNotNumeric"},
        {19, "CurrencyCodeIsMissingOrInvalid"},
    };
    return *names;
}

bool DAVEventUtilIsPublicName(const foundation::Value& name) {
    const std::string* text = name.string();
    if (!text) {
        DAVMeasurementMonitor()->logWithLevel(1, 18002, "Unable to check the name. Name is not a string");
        return false;
    }
    if (text->empty()) {
        DAVMeasurementMonitor()->logWithLevel(1, 18003, "Unable to check the name. Name is empty");
        return false;
    }
    // The text is not empty at this point, so front() is valid. Only the first character decides:
    // "_s" is internal, while "session_start" is public although it stands in the event table.
    return text->front() != '_';
}

std::string DAVFormattedName(const foundation::Value& name, const foundation::Dictionary& table) {
    const std::string* text = name.string();
    if (!text) return name.description();
    // The order of the tests counts: the emptiness check must come before front(), which is
    // undefined on an empty string. Outside debug mode the table is not searched at all.
    if (text->empty() || table.empty() || text->front() != '_' || !DAVMeasurementMonitor()->isDebugModeEnabled() ||
        !runtime::classNamed(kDAVAnalyticsInterfaceClassName)) {
        return *text;
    }
    for (const auto& [publicName, internalName] : table) {
        // The tables are keyed by public name, so this is a linear search by value. When several
        // public names share an internal one, such as "_cmp", the first in the dictionary's
        // iteration order is shown. With the event table, "_vs" gives "screen_view (_vs)".
        if (internalName.string() && *internalName.string() == *text) return publicName + " (" + *text + ")";
    }
    return *text;
}

std::string DAVFormattedEventName(const foundation::Value& name) {
    return DAVFormattedName(name, DAVInternalEventNames());
}

std::string DAVFormattedParameterName(const foundation::Value& name) {
    return DAVFormattedName(name, DAVInternalParameterNames());
}

std::string DAVFormattedUserPropertyName(const foundation::Value& name) {
    // This prefix is handled before the table, so it needs neither debug mode nor the public
    // interface; "_exp_7" becomes "experiment_id (_exp_7)".
    if (name.string() && name.string()->starts_with("_exp_")) return "experiment_id (" + *name.string() + ")";
    return DAVFormattedName(name, DAVInternalUserPropertyNames());
}

std::string DAVFormattedParametersDescription(const foundation::Value& parameters) {
    const foundation::Dictionary* dictionary = parameters.dictionary();
    if (!dictionary || !DAVMeasurementMonitor()->isDebugModeEnabled()) return parameters.description();
    std::vector<std::string> lines;
    for (const auto& [key, value] : *dictionary) {
        std::string shown = value.description();
        // Only an "_err" entry that converts to a 64-bit integer is given a name; another kind of
        // value keeps its plain description. For instance, 3 becomes "InvalidParameterName (3)",
        // and 42, which has no name, is shown as "42".
        if (auto code = DAVValueFromObject(value); key == "_err" && code && code->isInt64()) {
            auto named = DAVErrorEventCodeNames().find(code->int64Value());
            shown = named == DAVErrorEventCodeNames().end()
                        ? std::to_string(code->int64Value())
                        : named->second + " (" + std::to_string(code->int64Value()) + ")";
        }
        lines.push_back("    " + DAVFormattedParameterName(foundation::Value(key)) + " = " + shown + ";\n");
    }
    // Sorting works on the finished lines, so an entry is placed by its shown name: "_et" goes
    // under e when it reads "engagement_time_msec (_et)". Lines that differ only in case keep
    // their dictionary order.
    std::stable_sort(lines.begin(), lines.end(), [](const std::string& left, const std::string& right) {
        return foundation::caseInsensitiveCompare(left, right) < 0;
    });
    std::string text = "{\n";
    // Each line brings its own line break, so an empty dictionary comes out as two braces on
    // separate lines.
    for (const auto& line : lines) text += line;
    return text + "}";
}
