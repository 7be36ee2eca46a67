/*
 * Joins the items in order as name=value pairs with "&" between them; no items give an empty
 * string.
 */
#include "Vediriri/InstanceID/VIVUrudorodIZURLQueryItem.h"

std::string VIVUrudorodIZQueryFromQueryItems(const std::vector<VIVUrudorodIZURLQueryItem>& queryItems) {
    std::string query;
    for (const auto& item : queryItems) {
        if (!query.empty()) query += "&";
        query += item.name() + "=" + item.value();
    }
    return query;
}
