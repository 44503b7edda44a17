/*
 * Joins a fixed prefix, the product name and the caller's error.
 */
#include "identity.h"

namespace zorvane::identity {

std::string startupFailureText(std::string_view error) {
  std::string text = "启动失败：";
  text += kProductName;
  text += ": ";
  text += error;
  return text;
}

}  // namespace zorvane::identity
