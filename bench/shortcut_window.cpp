// The yardstick for the shortcut: a plain GTK window of the panel's size that
// Ctrl+Shift+Space maps, through the same kind of X key grab on the root window
// as the program's, and Escape hides. Nothing else: no page, no text capture.
// Prints "window <X id>" once the grab holds (the window is realized, not shown,
// so that its maps can be watched from the start).
// Usage: shortcut_window
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <gdk/gdkkeysyms.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cstdio>

namespace {

GtkWidget* window = nullptr;
KeyCode space = 0;

constexpr unsigned kChord = ControlMask | ShiftMask;

GdkFilterReturn on_root_key(GdkXEvent* xevent, GdkEvent*, gpointer) {
    const auto* event = static_cast<XEvent*>(xevent);
    if ((event->type != KeyPress && event->type != KeyRelease) || event->xkey.keycode != space)
        return GDK_FILTER_CONTINUE;
    // A held key repeats presses only; showing a shown window again changes nothing.
    if (event->type == KeyPress && !gtk_widget_get_visible(window)) {
        gtk_widget_show(window);
        gtk_window_present_with_time(GTK_WINDOW(window), static_cast<guint32>(event->xkey.time));
    }
    return GDK_FILTER_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
    gdk_set_allowed_backends("x11");
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "shortcut_window needs an X display\n");
        return 2;
    }
    Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    space = XKeysymToKeycode(display, XK_space);
    XkbSetDetectableAutoRepeat(display, True, nullptr);

    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Shortcut reference");
    gtk_window_set_default_size(GTK_WINDOW(window), 440, 640);
    gtk_container_add(GTK_CONTAINER(window), gtk_label_new("reference"));
    g_signal_connect(window, "delete-event", G_CALLBACK(gtk_widget_hide_on_delete), nullptr);
    g_signal_connect(window, "key-press-event", G_CALLBACK(+[](GtkWidget* w, GdkEventKey* key, gpointer) -> gboolean {
                         if (key->keyval != GDK_KEY_Escape) return FALSE;
                         gtk_widget_hide(w);
                         return TRUE;
                     }),
                     nullptr);
    gtk_widget_show_all(gtk_bin_get_child(GTK_BIN(window)));
    gtk_widget_realize(window);

    const Window root = DefaultRootWindow(display);
    const unsigned locks[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};  // Caps and Num Lock
    GdkDisplay* gdk_display = gdk_display_get_default();
    gdk_x11_display_error_trap_push(gdk_display);
    for (unsigned lock : locks) XGrabKey(display, space, kChord | lock, root, False, GrabModeAsync, GrabModeAsync);
    if (gdk_x11_display_error_trap_pop(gdk_display) != 0) {
        std::fprintf(stderr, "shortcut_window: Ctrl+Shift+Space is grabbed by another program\n");
        return 1;
    }
    gdk_window_add_filter(gdk_get_default_root_window(), on_root_key, nullptr);
    std::printf("window %lu\n", static_cast<unsigned long>(GDK_WINDOW_XID(gtk_widget_get_window(window))));
    std::fflush(stdout);
    gtk_main();
    return 0;
}
