#pragma once

#include <string>
#include <system_error>

namespace penvasto::system {

// The system's text for an errno value, with the number for reports.
inline std::string os_error_text(int err) {
  return std::system_category().message(err) + " (os error " + std::to_string(err) + ")";
}

}  // namespace penvasto::system
