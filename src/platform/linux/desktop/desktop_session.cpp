// The desktop layer's library: GTK + WebKitGTK window shell, tray, X11 and
// AT-SPI implementations of the platform interfaces live beside this file.
namespace penvasto::platform::linux_desktop {}
