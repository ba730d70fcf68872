/*
 * FakeTray hands out FakeMenuItem objects through make, keeps every one in created_ for lookup by
 * id, and wraps the entries given to create_menu in a FakeMenu whose list stays fixed from then
 * on. create_icon takes a snapshot of the menu's texts and stores the options, whose on_menu
 * callback click calls, so a test must create the icon before it clicks. Each creation is noted in
 * the journal before fail_on is checked, so a failed creation still shows in the record. Items get
 * the tray's shell pointer and use it to count changes made off the main thread.
 */
#pragma once
// Tray items, the menu and the icon, recorded. Each item notes the calls made
// on it off the main thread: the program must hand item changes to the main
// thread itself, holding none of the item locks while it waits.
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fakes/journal.hpp"
#include "platform/tray.hpp"
#include "platform/window_shell.hpp"

namespace penvasto::testing {

// State sits behind mutex_, so the test thread can read the getters while the program changes the
// item from another thread.
class FakeMenuItem final : public platform::MenuItem {
public:
    FakeMenuItem(std::string kind, std::string id, std::string text, bool enabled, bool checked,
                 const platform::WindowShell* shell)
        : kind_(std::move(kind)), id_(std::move(id)), text_(std::move(text)), enabled_(enabled), checked_(checked), shell_(shell) {}

    // When set, each setter still records its name and counts an off-main call, but returns an
    // error and leaves the state as it was.
    bool fail = false;

    // All three setters go through change, which records the call name ("set_text" and so on)
    // before applying the lambda.
    Status set_text(std::string_view text) override { return change("set_text", [&] { text_ = text; }); }
    Status set_enabled(bool enabled) override { return change("set_enabled", [&] { enabled_ = enabled; }); }
    Status set_checked(bool checked) override { return change("set_checked", [&] { checked_ = checked; }); }

    const std::string& kind() const { return kind_; }
    const std::string& id() const { return id_; }
    std::string text() {
        std::lock_guard g(mutex_);
        return text_;
    }
    bool enabled() {
        std::lock_guard g(mutex_);
        return enabled_;
    }
    bool checked() {
        std::lock_guard g(mutex_);
        return checked_;
    }
    std::vector<std::string> calls() {
        std::lock_guard g(mutex_);
        return calls_;
    }
    // Atomic, so it can be read without taking mutex_.
    int off_main_calls() const { return off_main_.load(); }

private:
    // The off-main check runs before the lock and before the fail check, so a failing call still
    // counts; with a null shell nothing is counted. The name is recorded before fail is tested, so
    // calls() lists failed attempts too.
    template <class F> Status change(const char* what, F apply) {
        if (shell_ != nullptr && !shell_->on_main_thread()) ++off_main_;
        std::lock_guard g(mutex_);
        calls_.emplace_back(what);
        if (fail) return Unexpected(std::string("menu item gone"));
        apply();
        return {};
    }

    const std::string kind_;
    const std::string id_;
    std::mutex mutex_;
    std::string text_;
    bool enabled_;
    bool checked_;
    std::vector<std::string> calls_;
    // Not owned and may be null.
    const platform::WindowShell* shell_;
    std::atomic<int> off_main_{0};
};

class FakeMenu final : public platform::Menu {
public:
    // The handles are kept as given and the list is const, so the menu keeps the entries it was
    // built with.
    explicit FakeMenu(std::vector<platform::MenuItemHandle> items) : entries(std::move(items)) {}
    const std::vector<platform::MenuItemHandle> entries;
};

class FakeTray final : public platform::Tray {
public:
    // Both pointers may be null: no shell means no off-main counting, and no journal means no
    // notes.
    explicit FakeTray(const platform::WindowShell* shell = nullptr, Journal* journal = nullptr) : shell_(shell), journal_(journal) {}

    // The creation of this id ("separator", "menu" and "icon" included) fails.
    std::string fail_on;
    // The menu's texts at the moment the icon was made.
    std::vector<std::string> texts_when_icon_made;

    Expected<platform::MenuItemHandle, std::string> create_item(std::string_view id, std::string_view text, bool enabled) override {
        return make("item", id, text, enabled, false);
    }
    Expected<platform::MenuItemHandle, std::string> create_check_item(std::string_view id, std::string_view text, bool enabled,
                                                                       bool checked) override {
        return make("check", id, text, enabled, checked);
    }
    // Every separator gets the id "separator", so fail_on = "separator" makes each one fail, and
    // item("separator") returns the last one made.
    Expected<platform::MenuItemHandle, std::string> create_separator() override { return make("separator", "separator", "", false, false); }
    Expected<platform::MenuHandle, std::string> create_menu(const std::vector<platform::MenuItemHandle>& entries) override {
        note(journal_, "tray.create_menu");
        // On failure menu_ keeps whatever menu was made before.
        if (fail_on == "menu") return Unexpected(std::string("could not create menu"));
        menu_ = std::make_shared<FakeMenu>(entries);
        return platform::MenuHandle(menu_);
    }
    Status create_icon(platform::TrayIconOptions options) override {
        note(journal_, "tray.create_icon " + options.id);
        if (fail_on == "icon") return Unexpected(std::string("could not create tray icon"));
        // Taken before the options are stored. With no menu yet, the snapshot is empty.
        texts_when_icon_made = menu_texts();
        icon_ = std::move(options);
        return {};
    }

    // The item made with `id` (the last one, should there be several).
    std::shared_ptr<FakeMenuItem> item(std::string_view id) {
        // Searching from the back gives the most recent item when several share an id.
        for (auto it = created_.rbegin(); it != created_.rend(); ++it)
            if ((*it)->id() == id) return *it;
        return nullptr;
    }
    const std::vector<std::shared_ptr<FakeMenuItem>>& created() const { return created_; }
    std::shared_ptr<FakeMenu> menu() const { return menu_; }
    const std::optional<platform::TrayIconOptions>& icon() const { return icon_; }
    // The menu's entries top to bottom: ids, and texts ("---" for the separator).
    std::vector<std::string> menu_ids() const {
        std::vector<std::string> out;
        if (menu_)
            for (const auto& e : menu_->entries) out.push_back(static_cast<FakeMenuItem&>(*e).id());
        return out;
    }
    std::vector<std::string> menu_texts() const {
        std::vector<std::string> out;
        if (menu_)
            for (const auto& e : menu_->entries) {
                auto& item = static_cast<FakeMenuItem&>(*e);
                // text() takes the item's own lock, so this reads a consistent value while another
                // thread changes the item.
                out.push_back(item.kind() == "separator" ? "---" : item.text());
            }
        return out;
    }
    // A click on the menu entry `id`, as the shell reports it.
    void click(std::string_view id) { icon_->on_menu(id); }

private:
    Expected<platform::MenuItemHandle, std::string> make(const char* kind, std::string_view id, std::string_view text,
                                                         bool enabled, bool checked) {
        note(journal_, std::string("tray.create_") + kind + " " + std::string(id));
        // For example, fail_on = "quit" makes create_item("quit", ...) return an error, while
        // "tray.create_item quit" is still noted.
        if (fail_on == id) return Unexpected("could not create " + std::string(id));
        auto item = std::make_shared<FakeMenuItem>(kind, std::string(id), std::string(text), enabled, checked, shell_);
        // Kept even when the item never goes into a menu, so created() lists every item that was
        // made successfully.
        created_.push_back(item);
        return platform::MenuItemHandle(item);
    }

    const platform::WindowShell* shell_;
    Journal* journal_;
    std::vector<std::shared_ptr<FakeMenuItem>> created_;
    std::shared_ptr<FakeMenu> menu_;
    std::optional<platform::TrayIconOptions> icon_;
};

}  // namespace penvasto::testing
