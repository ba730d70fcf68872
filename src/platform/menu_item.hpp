#pragma once
#include <memory>
#include <string_view>

#include "core/expected.hpp"

namespace penvasto::platform {

// One tray menu item. Changes are carried out on the main thread; a caller on
// another thread waits until they are done.
class MenuItem {
public:
    virtual ~MenuItem() = default;
    virtual Status set_text(std::string_view text) = 0;
    virtual Status set_enabled(bool enabled) = 0;
    virtual Status set_checked(bool checked) = 0;
};

using MenuItemHandle = std::shared_ptr<MenuItem>;

}  // namespace penvasto::platform
