#include "settings/settings.hpp"

namespace penvasto {

Settings default_settings() {
    Settings s;
    // Code editors, terminals and password managers, by the id the caret
    // tracker gives an application: its executable's file name, lower-cased.
#ifdef _WIN32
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
#else
    // Java-based editors run as "java" here, so they cannot be named without
    // hiding every Java program.
    s.hidden_apps = {
        {"code", "Visual Studio Code"},
        {"codium", "VSCodium"},
        {"cursor", "Cursor"},
        {"windsurf", "Windsurf"},
        {"zed-editor", "Zed"},
        {"sublime_text", "Sublime Text"},
        {"gnome-terminal-server", "GNOME Terminal"},
        {"kgx", "Console"},
        {"konsole", "Konsole"},
        {"xfce4-terminal", "Xfce Terminal"},
        {"xterm", "XTerm"},
        {"kitty", "kitty"},
        {"alacritty", "Alacritty"},
        {"wezterm-gui", "WezTerm"},
        {"keepassxc", "KeePassXC"},
        {"1password", "1Password"},
        {"bitwarden", "Bitwarden"},
    };
#endif
    return s;
}

}  // namespace penvasto
