#pragma once
// Small recording fakes: global shortcut, single instance, deep link, link
// opener, clipboard and the data folder.
#include <cctype>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/fake_link_opener.hpp"
#include "fakes/journal.hpp"
#include "platform/clipboard.hpp"
#include "platform/data_folders.hpp"
#include "platform/deep_link.hpp"
#include "platform/global_shortcut.hpp"
#include "platform/single_instance.hpp"

namespace penvasto::testing {

// Keeps registered shortcuts in order and a single handler; a later set_handler replaces the
// earlier one.
class FakeGlobalShortcut final : public platform::GlobalShortcut {
public:
    explicit FakeGlobalShortcut(Journal* journal = nullptr) : journal_(journal) {}
    // When set, register_shortcut is still journaled but returns this text and adds nothing to
    // registered.
    std::optional<std::string> fail;  // the component's refusal

    void set_handler(std::function<void(const platform::Shortcut&, platform::ShortcutState)> handler) override {
        note(journal_, "shortcut.set_handler");
        handler_ = std::move(handler);
    }
    Status register_shortcut(const platform::Shortcut& shortcut) override {
        note(journal_, "shortcut.register " + shortcut.key);
        if (fail) return Unexpected(*fail);
        registered.push_back(shortcut);
        return {};
    }
    // Hands the handler the first registered shortcut, or a default-built one if none was
    // registered; handler_ is called unchecked, and an empty std::function throws
    // std::bad_function_call.
    void press(platform::ShortcutState state) { handler_(registered.empty() ? platform::Shortcut{} : registered.front(), state); }

    std::vector<platform::Shortcut> registered;

private:
    Journal* journal_;
    std::function<void(const platform::Shortcut&, platform::ShortcutState)> handler_;
};

class FakeSingleInstance final : public platform::SingleInstance {
public:
    explicit FakeSingleInstance(Journal* journal = nullptr) : journal_(journal) {}
    // The handler is stored as is; second_start calls it directly, so it must be set first.
    void set_handler(std::function<void(std::vector<std::string>, std::string)> handler) override {
        note(journal_, "single_instance.set_handler");
        handler_ = std::move(handler);
    }
    // A second start hands over its arguments.
    void second_start(std::vector<std::string> args, std::string cwd = "/home/user") { handler_(std::move(args), std::move(cwd)); }

private:
    Journal* journal_;
    std::function<void(std::vector<std::string>, std::string)> handler_;
};

// Raises a new-link event for the program path and exactly one link of a
// registered scheme (the scheme's case does not matter), as the component does.
class FakeDeepLink final : public platform::DeepLink {
public:
    explicit FakeDeepLink(Journal* journal = nullptr) : journal_(journal) {}
    // Compared with the scheme exactly as passed to register_scheme, so case matters for this
    // check.
    std::optional<std::string> fail_scheme;
    std::vector<std::string> registered;
    // Every argument list handed in is kept, including lists that raise nothing.
    std::vector<std::vector<std::string>> handed;

    Status register_scheme(std::string_view scheme) override {
        note(journal_, "deep_link.register " + std::string(scheme));
        if (fail_scheme == scheme) return Unexpected(std::string("cannot write the scheme handler"));
        registered.emplace_back(scheme);
        return {};
    }
    void handle_arguments(const std::vector<std::string>& args) override {
        handed.push_back(args);
        // Only the program path plus a single link counts; any other count is recorded and
        // ignored.
        if (args.size() != 2) return;
        const auto colon = args[1].find("://");
        if (colon == std::string::npos) return;
        std::string scheme = args[1].substr(0, colon);
        for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        for (const auto& r : registered)
            if (r == scheme) raise(nlohmann::json::array({args[1]}).dump());
    }
    void listen_new_url(std::function<void(std::string_view)> listener) override {
        note(journal_, "deep_link.listen_new_url");
        listener_ = std::move(listener);
    }
    // Without a listener the payload is dropped, so a link handled before listen_new_url is lost.
    void raise(std::string_view payload) {
        if (listener_) listener_(payload);
    }
    bool listening() const { return static_cast<bool>(listener_); }

private:
    Journal* journal_;
    std::function<void(std::string_view)> listener_;
};

// Holds forms as the system clipboard does; text lives in kTextFormat.
class FakeClipboard final : public platform::Clipboard {
public:
    static constexpr const char* kTextFormat = "text/plain;charset=utf-8";
    std::optional<std::string> fail;
    // A form whose owner never hands it over: whole reads fail while it is there.
    std::optional<std::string> unreadable;
    // Notes "clipboard.read", "clipboard.set TEXT", "clipboard.clear",
    // "clipboard.read_all", "clipboard.set_all FORMAT,FORMAT".
    Journal* journal = nullptr;
    // Runs after each read, as another program that changes the clipboard.
    std::function<void()> after_read;
    Expected<std::optional<std::string>, std::string> read_text() override {
        note(journal, "clipboard.read");
        // The error is only a placeholder; any path that gets past the fail check overwrites it.
        Expected<std::optional<std::string>, std::string> read = Unexpected(std::string());
        {
            std::lock_guard g(mutex_);
            // A scripted failure returns before after_read runs.
            if (fail) return Unexpected(*fail);
            read = text_locked();
        }
        // Called outside the lock, so the hook may call set_text or set_content without
        // deadlocking on the non-recursive mutex_.
        if (after_read) after_read();
        return read;
    }
    Status set_text(std::string_view text) override {
        note(journal, "clipboard.set " + std::string(text));
        std::lock_guard g(mutex_);
        if (fail) return Unexpected(*fail);
        // Setting text replaces all forms, leaving only the text form.
        content_ = {{kTextFormat, std::string(text)}};
        return {};
    }
    Status clear() override {
        note(journal, "clipboard.clear");
        std::lock_guard g(mutex_);
        if (fail) return Unexpected(*fail);
        content_.clear();
        return {};
    }
    Expected<platform::ClipboardContent, std::string> read_all(std::size_t limit) override {
        note(journal, "clipboard.read_all");
        Expected<platform::ClipboardContent, std::string> read = Unexpected(std::string());
        {
            std::lock_guard g(mutex_);
            if (fail) return Unexpected(*fail);
            // A read fails whole if any form is the unreadable one, before sizes are checked;
            // otherwise the forms' sizes are summed: forms of 6 and 5 bytes pass a limit of 11 and
            // fail one of 10.
            std::size_t total = 0;
            for (const auto& item : content_) {
                if (item.format == unreadable) return Unexpected("no answer for " + item.format);
                total += item.bytes.size();
            }
            if (total > limit) return Unexpected(std::string("too large"));
            read = content_;
        }
        if (after_read) after_read();
        return read;
    }
    Status set_all(const platform::ClipboardContent& content) override {
        std::string formats;
        // Formats are joined in order with commas and no trailing comma; the note is written
        // before the fail check, so a failing set is journaled too.
        for (const auto& item : content) formats += (formats.empty() ? "" : ",") + item.format;
        note(journal, "clipboard.set_all " + formats);
        std::lock_guard g(mutex_);
        if (fail) return Unexpected(*fail);
        content_ = content;
        return {};
    }
    std::optional<std::string> text() {
        std::lock_guard g(mutex_);
        return text_locked();
    }
    platform::ClipboardContent content() {
        std::lock_guard g(mutex_);
        return content_;
    }
    // Arranges content directly, without journaling, the fail check or after_read.
    void set_content(platform::ClipboardContent content) {
        std::lock_guard g(mutex_);
        content_ = std::move(content);
    }

private:
    // Caller holds mutex_; answers the bytes of the first text form, or nullopt when there is
    // none.
    std::optional<std::string> text_locked() const {
        for (const auto& item : content_)
            if (item.format == kTextFormat) return item.bytes;
        return std::nullopt;
    }
    std::mutex mutex_;
    platform::ClipboardContent content_;
};

class FakeDataFolders final : public platform::DataFolders {
public:
    std::optional<std::filesystem::path> folder;
    // Answers whatever the test set, nullopt until then.
    std::optional<std::filesystem::path> roaming_app_data() const override { return folder; }
};

}  // namespace penvasto::testing
