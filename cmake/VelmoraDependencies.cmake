# Third-party packages, found once for the whole tree.
if(VELMORA_WITH_QT)
  find_package(Qt6 6.4 REQUIRED COMPONENTS
    Core Gui Network WebSockets Qml Quick QuickControls2 Multimedia DBus Concurrent Widgets)
  find_package(QCoro6 REQUIRED COMPONENTS Core Network WebSockets DBus Qml)
  qcoro_enable_coroutines()
  find_package(nlohmann_json 3.10 REQUIRED)
  find_package(OpenSSL 3 REQUIRED)
  find_package(SQLite3 REQUIRED)
  find_package(Boost 1.74 REQUIRED COMPONENTS system)
  find_package(Threads REQUIRED)
  find_package(X11 REQUIRED)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
  pkg_check_modules(GST REQUIRED IMPORTED_TARGET
    gstreamer-1.0 gstreamer-app-1.0 gstreamer-video-1.0 gstreamer-audio-1.0
    gstreamer-webrtc-1.0 gstreamer-sdp-1.0 gstreamer-rtp-1.0)
  pkg_check_modules(PULSE REQUIRED IMPORTED_TARGET libpulse)
  pkg_check_modules(XLIBS REQUIRED IMPORTED_TARGET x11 xtst xrandr xi xdamage xfixes)
  pkg_check_modules(QRCODEGEN REQUIRED IMPORTED_TARGET qrcodegencpp)
  pkg_check_modules(LIBSECRET IMPORTED_TARGET libsecret-1)
endif()
