#pragma once
// The pages' own scheme: every request is answered from the embedded file
// table, never from the disk, except the bridge path, where a page of this
// origin posts its messages to the shell. A post is read as it comes and
// decoded on a worker thread, so a large one leaves the main loop free.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "builtin_config/builtin_config.hpp"
#include "platform/linux/page_message.hpp"

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;

namespace penvasto::platform::linux_desktop {

// What the shell sends one page: the body of the page's open GET on the bridge
// path, which never ends while this lives. Written text reaches the page as
// soon as the page's process takes it; what it does not take yet waits here.
class PageStream {
public:
    // Answers `request` with the stream; null (and the request refused) when no stream can be made.
    static std::unique_ptr<PageStream> open(WebKitURISchemeRequest* request);
    ~PageStream();  // the response ends
    PageStream(const PageStream&) = delete;
    PageStream& operator=(const PageStream&) = delete;

    void write(std::string_view text);
    // The page's process let go of it (the page's request ended): what it did not take yet is
    // for the stream the page opens next.
    bool ended() const { return fd_ < 0; }
    std::string take_unsent() { return std::exchange(waiting_, {}); }

private:
    explicit PageStream(int fd) : fd_(fd) {}
    void pump();
    int fd_;
    std::string waiting_;
    unsigned watch_ = 0;
};

// The bridge path both ways, on the main thread. `posted`: the messages of one
// post, in their order, decoded; the post is answered once this returns, so a
// page's next post, which waits for that answer, is always handed over after
// it. `opened`: a page's GET for what the shell sends it; false refuses it.
// `key`: what every request of the bridge carries (kBridgeKeyHeader); a request
// without it is refused, and its body never read.
struct PageBridge {
    std::string key;
    std::function<void(WebKitWebView* view, std::vector<DecodedPageMessage> messages)> posted;
    std::function<bool(WebKitWebView* view, WebKitURISchemeRequest* request)> opened;
};

// `config` must outlive the context.
void register_page_scheme(WebKitWebContext* context, const BuiltinConfig& config, PageBridge bridge);

}  // namespace penvasto::platform::linux_desktop
