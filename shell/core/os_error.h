#pragma once

#include <string>

namespace zorvane {

// "{description} (os error {code})", e.g. "No such file or directory (os error 2)".
std::string osErrorText(int code);

}  // namespace zorvane
