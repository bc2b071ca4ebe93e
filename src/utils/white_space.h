// Trimming and splitting UTF-8 text at Unicode white space (the White_Space property: ASCII
// space and controls, NEL, NBSP, the General Punctuation spaces, the ideographic space...).
#pragma once

#include <string_view>
#include <vector>

namespace corvessa::utils::white_space {

std::string_view trim(std::string_view text);
// Pieces between runs of white space, none empty.
std::vector<std::string_view> split(std::string_view text);

}  // namespace corvessa::utils::white_space
