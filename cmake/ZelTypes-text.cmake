# Text layout (library/ZelTextLayout, library/ZelImageText): Pango with
# PangoCairo and cairo on FreeType, HarfBuzz and fontconfig.
pkg_check_modules(ZEL_TEXT_LAYOUT REQUIRED IMPORTED_TARGET pango pangocairo pangoft2 cairo fontconfig)
target_link_libraries(ZelTypes PUBLIC PkgConfig::ZEL_TEXT_LAYOUT)

# The program's font aliases: found beside the program (the framework path),
# so they are copied next to the program in the build tree and installed
# there; a program elsewhere in the build tree (tests, tools) finds them in the
# source tree.
set(zel_fonts_source ${CMAKE_SOURCE_DIR}/library/fonts)
set_property(SOURCE ${CMAKE_SOURCE_DIR}/library/ZelTextLayout.cpp APPEND PROPERTY COMPILE_DEFINITIONS
  "ZEL_TEXT_FONTS_SOURCE_FOLDER=\"${zel_fonts_source}\"")
configure_file(${zel_fonts_source}/zel-fonts.conf ${CMAKE_BINARY_DIR}/runtime/fonts/zel-fonts.conf COPYONLY)
install(FILES ${zel_fonts_source}/zel-fonts.conf DESTINATION ${ZEL_INSTALL_PROGRAM_DIR}/fonts)

# Licence texts of the libraries and fonts the text layout loads.
set_property(GLOBAL APPEND PROPERTY ZEL_LICENSE_PACKAGES
  libpango-1.0-0 libcairo2 libfontconfig1 libfreetype6 libharfbuzz0b
  libglib2.0-0 libfribidi0 libpixman-1-0 libpng16-16 fonts-lato fonts-dejavu-core fonts-liberation2 fonts-urw-base35
  fonts-noto-cjk)
