#include "settings/settings.hpp"

namespace penvasto {

Settings default_settings() {
    Settings s;
    s.hidden_apps = {
        {"code.exe", "Visual Studio Code"},
        {"cursor.exe", "Cursor"},
        {"windsurf.exe", "Windsurf"},
        {"zed.exe", "Zed"},
        {"sublime_text.exe", "Sublime Text"},
        {"devenv.exe", "Visual Studio"},
        {"idea64.exe", "IntelliJ IDEA"},
        {"pycharm64.exe", "PyCharm"},
        {"webstorm64.exe", "WebStorm"},
        {"studio64.exe", "Android Studio"},
        {"windowsterminal.exe", "Windows Terminal"},
        {"cmd.exe", "Command Prompt"},
        {"powershell.exe", "PowerShell"},
        {"pwsh.exe", "PowerShell"},
        {"1password.exe", "1Password"},
        {"bitwarden.exe", "Bitwarden"},
    };
    return s;
}

}  // namespace penvasto
