#pragma once
// The customer's ID as the servers know it: the phone number with every "+" removed
// (wherever it stands); every other character stays.

#include <string>

std::string customerID(const std::string& phoneNumber);
