#pragma once
// The window shell on GTK 3 and WebKitGTK: one GLib main loop on the thread
// that made the shell, web-view windows by label serving the embedded pages
// on their own scheme, the page bridge and the shell's own page operations.
#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "builtin_config/builtin_config.hpp"
#include "platform/linux/page_message.hpp"
#include "platform/window_shell.hpp"

typedef struct _GMainLoop GMainLoop;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebView WebKitWebView;

namespace penvasto::platform::linux_desktop {

// The pages' own origin; nothing else is served to, or heard from.
inline constexpr std::string_view kPageScheme = "penvasto-ui";
inline constexpr std::string_view kPageOrigin = "penvasto-ui://app";

bool is_embedded_page_uri(std::string_view uri);

class GtkWindowShell final : public WindowShell {
public:
    // Opens the display; throws std::runtime_error when there is none.
    // restart() starts `executable` (its path as resolved at start, so a
    // replaced file's new program runs) with `program_args` (program path first).
    GtkWindowShell(std::filesystem::path executable, std::vector<std::string> program_args);
    ~GtkWindowShell() override;
    GtkWindowShell(const GtkWindowShell&) = delete;
    GtkWindowShell& operator=(const GtkWindowShell&) = delete;

    // The record whose pages and permissions are served; set before run and
    // kept alive by the caller for the shell's life.
    void use_config(const BuiltinConfig& config);
    // What the pages' bridge shows on each request in this run (for a test that posts as it does).
    std::string_view page_bridge_key() const { return bridge_key_; }

    Expected<int, std::string> run(std::function<Status()> setup) override;
    void set_command_handler(CommandHandler handler) override;
    void set_page_loaded_handler(std::function<void(std::string_view label)> handler) override;

    Status create_window(const WindowOptions& options) override;
    bool has_window(std::string_view label) override;
    Expected<bool, std::string> is_visible(std::string_view label) override;
    Status show(std::string_view label) override;
    Status show_unfocused(std::string_view label) override;
    Status hide(std::string_view label) override;
    Status center(std::string_view label) override;
    Status set_focus(std::string_view label) override;
    Status set_position(std::string_view label, PhysicalPosition position) override;
    Status set_size(std::string_view label, PhysicalSize size) override;
    Expected<PhysicalSize, std::string> outer_size(std::string_view label) override;
    // The X window behind a window by label, so the caret layer can tell our own windows
    // apart and move them between desktops; absent for a missing window.
    std::optional<std::uint64_t> x_window_id(std::string_view label);

    Status emit_all(std::string_view event, const nlohmann::json& payload) override;
    Status emit_to(std::string_view label, std::string_view event, const Json& payload) override;
    std::shared_ptr<Channel> channel(std::string_view window, std::uint64_t id) override;

    bool on_main_thread() const override;
    void run_on_main(std::function<void()> work) override;

    std::vector<MonitorRect> monitors() override;
    void set_native_appearance(std::string_view appearance) override;

    Status request_exit(int code) override;
    void exit_now(int code) override;
    void restart() override;

    // A window's web view, for test drivers that script a page; null when
    // there is no such window. Main thread only.
    WebKitWebView* web_view(std::string_view label);

    struct Window;
    struct PageState;

private:
    template <class F> auto on_main(F work) -> decltype(work());
    Window* find(std::string_view label);
    Status window_op(std::string_view label, const std::function<void(Window&)>& op);
    Window* find_view(WebKitWebView* view);
    // Queues a line for the page of `state` as long as it is the same page.
    void deliver(const std::shared_ptr<PageState>& state, std::uint64_t generation, std::string line);
    void send_to_page(Window& w, std::string_view line);
    static void retire_stream(Window& w);
    static void drop_page_mail(Window& w);
    void deliver_event(Window& w, std::string_view event, const Json& payload);
    void on_page_messages(Window& w, std::vector<DecodedPageMessage> messages);
    Expected<Json, std::string> shell_operation(Window& w, std::string_view operation, const Json& args);
    void drain_main_queue();
    void trim_after_start();
    void clean_up();
    // gtk_widget_show, then the place asked for while it was hidden.
    static void map(Window& w);
    // Ends a show without the focus, unless the window was hidden since `hides` or shown.
    void finish_show(std::string_view label, std::uint64_t hides);
    // gtk_window_move, kept for the next show when the window is hidden.
    static void move(Window& w, int x, int y);

    std::filesystem::path executable_;
    std::vector<std::string> program_args_;
    const std::string bridge_key_;  // the pages' bridge shows it on each request (page_scheme)
    const BuiltinConfig* config_ = nullptr;
    std::thread::id main_thread_;
    WebKitWebContext* context_ = nullptr;
    WebKitWebView* first_view_ = nullptr;  // later views share its web process
    bool trim_scheduled_ = false;
    // GTK's dark preference as the desktop set it, read before the first change.
    std::optional<bool> desktop_prefers_dark_;
    GMainLoop* loop_ = nullptr;
    std::atomic<bool> exit_requested_{false};
    std::atomic<int> exit_code_{0};

    CommandHandler command_handler_;
    std::function<void(std::string_view)> page_loaded_;

    std::map<std::string, std::unique_ptr<Window>, std::less<>> windows_;  // main thread only
    std::mutex labels_mutex_;
    std::set<std::string, std::less<>> labels_;  // the windows' labels for any thread

    std::mutex queue_mutex_;
    std::deque<std::function<void()>> queue_;
    bool drain_scheduled_ = false;
};

}  // namespace penvasto::platform::linux_desktop
