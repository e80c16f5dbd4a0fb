# The window: the graphics window, its view and layer, the window functions
# and the recorder (library/ZelGraphicsWindow*, ZelGraphicsView, ZelGraphicsLayer,
# ZelWindow*) run on the window system (platform/window) and the movie
# writer (platform/movie).
target_link_libraries(ZelTypes PUBLIC ZelWindowSystem ZelMovie)
