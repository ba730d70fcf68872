// The yardstick for the program's memory: a bare WebKitGTK program with the
// same two windows (the 14-pixel bubble hidden, the panel shown), related views
// sharing one web process, and the same two pages with their policy, served
// from the ui/ folder on a custom scheme. It has no bridge, tray or settings.
// Prints "loaded <ms since start>" once both pages have finished loading.
// Usage: bare_webkit [--stock-engine] UI_FOLDER
// By default its web process runs with the program's own engine options (no GL
// compositing, no script compilers), so that the two differ only in what the
// program adds; --stock-engine keeps WebKit's defaults.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/linux/desktop/page_engine.hpp"

namespace {

const auto started = std::chrono::steady_clock::now();
std::string ui_folder;
int loaded = 0;

void serve(WebKitURISchemeRequest* request, gpointer) {
    const std::string path = webkit_uri_scheme_request_get_path(request);
    std::ifstream in(ui_folder + path, std::ios::binary);
    if (!in || path.find("..") != std::string::npos) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    auto* body = new std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    const char* type = path.ends_with(".html") ? "text/html" : path.ends_with(".js") ? "text/javascript"
                     : path.ends_with(".css") ? "text/css" : "application/json";
    GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", type);
    if (path.ends_with(".html"))
        soup_message_headers_append(headers, "Content-Security-Policy",
                                    "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:");
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

GtkWidget* window_with(GtkWidget* view, int width, int height) {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), width, height);
    gtk_container_add(GTK_CONTAINER(window), view);
    gtk_widget_show(view);
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer) {
                         if (event != WEBKIT_LOAD_FINISHED || ++loaded != 2) return;
                         const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - started);
                         std::printf("loaded %lld\n", static_cast<long long>(ms.count()));
                         std::fflush(stdout);
                     }),
                     nullptr);
    return window;
}

}  // namespace

int main(int argc, char** argv) {
    const bool stock = argc > 1 && std::string(argv[1]) == "--stock-engine";
    if (stock) {
        --argc;
        ++argv;
    } else {
        // As the program does: before GTK starts any thread.
        penvasto::platform::linux_desktop::set_page_engine_options();
    }
    if (argc < 2 || !gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "usage: bare_webkit [--stock-engine] UI_FOLDER (with a display)\n");
        return 2;
    }
    ui_folder = argv[1];
    WebKitWebContext* context = webkit_web_context_new();
    webkit_web_context_register_uri_scheme(context, "bare", serve, nullptr, nullptr);
    GtkWidget* bubble_view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
    GtkWidget* chat_view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", bubble_view, nullptr));
    GtkWidget* bubble = window_with(bubble_view, 14, 14);
    GtkWidget* chat = window_with(chat_view, 440, 640);
    gtk_widget_realize(bubble);
    gtk_widget_show(chat);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(bubble_view), "bare://app/bubble.html");
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(chat_view), "bare://app/chat.html");
    gtk_main();
    return 0;
}
