// Leak suppressions compiled into the WebRTC test executables: GStreamer,
// GLib and the sound and display client libraries keep process-wide caches
// that LeakSanitizer reports at exit. Same list as tests/support/lsan.supp,
// which does not reach tests run by CTest while the ENVIRONMENT property is
// flattened.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libglib-2.0\n"
           "leak:libgobject-2.0\n"
           "leak:libgstreamer-1.0\n"
           "leak:libgio-2.0\n"
           "leak:libdbus-1\n"
           "leak:libX11\n"
           "leak:libxcb\n"
           "leak:libpulse\n"
           "leak:libnice\n"
           "leak:libfontconfig\n"
           "leak:libEGL_mesa\n"
           "leak:libGLX_mesa\n"
           "leak:libgallium\n"
           "leak:swrast_dri\n"
           "leak:libLLVM\n"
           "leak:libQt6Gui\n"
           "leak:libQt6Qml\n"
           "leak:libQt6DBus\n"
           // GLib's printf helpers, reached from frames the fast unwinder cannot read.
           "leak:__vasprintf_internal\n";
}
