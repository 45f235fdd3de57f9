#pragma once
// JSON to and from script values: objects are Maps, arrays Vectors, integers
// long, other numbers double, null undefined.

#include "script/value/Value.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace script {

class Json {
public:
    // Throws runtime_error: "Unparsed JSON input" when the text ends early,
    // "JSON ERROR: ..." otherwise. Text after the value is ignored.
    static Value parse(std::string_view text);
    // Throws runtime_error for values JSON has no form for; a text longer
    // than maxBytes ends the script with the string limit's error.
    static std::string write(const Value& v, size_t maxBytes);
};

} // namespace script
