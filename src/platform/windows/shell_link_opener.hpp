#pragma once
#include "platform/link_opener.hpp"

namespace penvasto::platform::windows {

// ShellExecuteW "open" with the address as the file to open. Only http and
// https addresses go to the shell: anything else could name a program or a
// file there.
class ShellLinkOpener final : public LinkOpener {
public:
    Status open_url(std::string_view url) override;
};

}  // namespace penvasto::platform::windows
