// The small part of JSON the runners write: quoted strings and numbers.
#pragma once

#include <string>

namespace runner {

// `text` as a JSON string literal, quotes included. Control characters, quotes and
// backslashes are escaped; other bytes pass unchanged (labels are UTF-8 text).
std::string jsonString(const std::string &text);

// A fixed-point number with `decimals` places ("12.300"); never NaN or infinite.
std::string jsonNumber(double value, int decimals);

}  // namespace runner
