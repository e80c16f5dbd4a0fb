# The console text window (library/ZelWindowText*) draws its text with Xft
# in a monospace font that fontconfig finds, on an X connection of its own.
pkg_check_modules(CONSOLE_WINDOW_XFT REQUIRED IMPORTED_TARGET xft fontconfig x11)
target_link_libraries(ZelTypes PUBLIC PkgConfig::CONSOLE_WINDOW_XFT)
