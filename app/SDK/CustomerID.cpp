/*
 * Derives the servers' customer ID: "+4917" gives "4917".
 */
#include "app/SDK/CustomerID.h"

#include <algorithm>

std::string customerID(const std::string& phoneNumber) {
    std::string id = phoneNumber;
    std::erase(id, '+');
    return id;
}
