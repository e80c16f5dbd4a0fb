# Screens, input and window values: the screen library reads the X server
# through XRandR (on connections from platform/x11), and the display maker
# table is generated at build time from the PNP ID registry that hwdata
# installs, by the small generator in tools/pnp-table.
pkg_check_modules(XRANDR REQUIRED IMPORTED_TARGET xrandr)
set(ZEL_PNP_IDS /usr/share/hwdata/pnp.ids CACHE FILEPATH "The PNP ID registry the display maker table is made from")
add_executable(zel_pnp_table ${CMAKE_SOURCE_DIR}/tools/pnp-table/ZelPnpTableGenerator.cpp)
add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/ZelPnpIdTable.cpp
  COMMAND zel_pnp_table ${ZEL_PNP_IDS} ${CMAKE_CURRENT_BINARY_DIR}/ZelPnpIdTable.cpp
  DEPENDS zel_pnp_table ${ZEL_PNP_IDS}
  COMMENT "Generating the display maker table from ${ZEL_PNP_IDS}"
  VERBATIM)
target_sources(ZelTypes PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/ZelPnpIdTable.cpp)
target_link_libraries(ZelTypes PUBLIC ZelX11 PkgConfig::XRANDR)
