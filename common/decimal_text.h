#pragma once

#include <string>

namespace corvanel {

// Rounds `value` to `decimals` places exactly: the decimal value of the double is rounded to the
// nearest multiple of 10^-decimals, an exact halfway case going to the even last digit, and the
// result is read back as the nearest double. The sign is kept, so a small negative value gives
// negative zero. Non-finite values are returned unchanged. Requires 0 <= decimals <= 17.
double round_to_decimals(double value, int decimals);

// The text of `value` rounded (as round_to_decimals) with exactly `decimals` digits after the
// point (none and no point for 0), "-" first for a negative value also when it rounds to zero
// ("-0.0", and likewise for negative zero). No grouping, no fill. Requires a finite value and
// 0 <= decimals <= 17.
std::string fixed_decimal_text(double value, int decimals);

// The text of `value` rounded to a whole number, halves to even, with a leading "-" only when
// the whole number is negative (-0.4 gives "0"). Requires a finite value.
std::string whole_number_text(double value);

// The shortest digits that read back as `value` (of equally short ones, the nearest), written as
// the payload text writes floating values: fixed notation when the decimal exponent of the first
// digit is -4..15 ("0.0001", "12350.0", with ".0" when no digit follows the point), otherwise
// d.ddde±XX with at least two exponent digits ("1e-05", "-1.2e-05", "1.5e+16", "5e-324"); "0.0",
// "-0.0"; "NaN" (either sign), "Infinity", "-Infinity" for non-finite values.
std::string shortest_double_text(double value);

}  // namespace corvanel
