# The image resize scales frames that are in CPU memory with libyuv (Debian
# ships no pkg-config file for it).
find_path(LIBYUV_INCLUDE_DIR libyuv/scale_argb.h REQUIRED)
find_library(LIBYUV_LIBRARY yuv REQUIRED)
target_include_directories(ZelTypes SYSTEM PUBLIC ${LIBYUV_INCLUDE_DIR})
target_link_libraries(ZelTypes PUBLIC ${LIBYUV_LIBRARY})
