#pragma once

#include <map>
#include <string>

namespace skyloom::sim {

using FormFields = std::map<std::string, std::string>;

// Decodes an application/x-www-form-urlencoded body: fields split at "&",
// name and value at the first "=", "+" as a blank, "%XX" as that byte (a "%"
// not followed by two hex digits stays as it is). The first field of a name wins.
FormFields ParseFormBody(const std::string& body);

// The field's value, "" when absent.
std::string Field(const FormFields& fields, const std::string& name);

}  // namespace skyloom::sim
