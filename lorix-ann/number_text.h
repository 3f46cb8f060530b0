// Number texts of the index's messages: the shortest digits that read back as the same
// value, either in plain decimal notation or in exponent notation without a '+' or
// leading zeros in the exponent (3.328197606008335e17). NaN and the infinities print as
// "NaN", "inf" and "-inf".
#pragma once

#include <string>

namespace keldorn::lorix_ann {

std::string plain_number(float value);
std::string plain_number(double value);
std::string exponent_number(double value);

}  // namespace keldorn::lorix_ann
