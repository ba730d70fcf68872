#pragma once
// Opens a web address with the desktop's default handler through GIO: the
// address goes to the handler as one argument, no shell in between.
#include "platform/link_opener.hpp"

namespace penvasto::platform::linux_desktop {

class GioLinkOpener final : public LinkOpener {
public:
    Status open_url(std::string_view url) override;
};

}  // namespace penvasto::platform::linux_desktop
