# The NDI source type converts to and from the transport's source record: it
# needs the transport's header (a plain struct), not the library.
target_include_directories(ZelTypes PRIVATE ${CMAKE_SOURCE_DIR}/platform/ndi)
