#pragma once

#include <string>
#include <string_view>

namespace dupsnoop::run {

// The text of --help and /?: the command lines the program takes and what they do, in lines
// of at most 79 characters, ended by a newline.
std::string_view usageText();

// The text of --version: "dupsnoop", a space, the version and a newline.
std::string versionText();

}  // namespace dupsnoop::run
