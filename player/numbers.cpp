// Strict reading of numbers from text.
#include "numbers.h"

#include <cmath>
#include <cstdlib>
#include <string>

namespace player {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The text without the blanks around it, as a NUL-terminated copy for the C
// conversions; empty when nothing else is left.
std::string trimmed(std::string_view text)
{
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
    return std::string(text);
}

}  // namespace

bool parse_finite_number(std::string_view text, double& value)
{
    const std::string number = trimmed(text);
    if (number.empty()) return false;
    char* end = nullptr;
    const double v = std::strtod(number.c_str(), &end);
    if (*end != '\0' || !std::isfinite(v)) return false;
    value = v;
    return true;
}

bool parse_whole_number(std::string_view text, int base, int64_t& value)
{
    const std::string number = trimmed(text);
    // strtoll would take blanks after the sign and a sign after a blank.
    if (number.empty()) return false;
    const size_t digits = number[0] == '+' || number[0] == '-' ? 1 : 0;
    if (digits >= number.size() || is_blank(number[digits]) || number[digits] == '+' || number[digits] == '-')
        return false;
    char* end = nullptr;
    const long long v = std::strtoll(number.c_str(), &end, base);
    if (*end != '\0') return false;
    value = v;
    return true;
}

}  // namespace player
