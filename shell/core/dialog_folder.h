#pragma once

#include <string>
#include <string_view>

namespace zorvane {

// Where a file panel opens: the folder the page asked for (the bound file's
// own) when it is an absolute path to a folder that exists, else the user's
// Documents folder when it exists, else the home folder. Never the program's
// working folder, which means nothing to the user. Empty when none exists.
std::string dialogStartFolder(std::string_view requested, std::string_view documents,
                              std::string_view home);

}  // namespace zorvane
