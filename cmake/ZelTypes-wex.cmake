# library/wex/ holds the scene renderer's fisheye extras (ZelSceneRendererWex).
set(zel_wex_source ${CMAKE_SOURCE_DIR}/library/wex/ZelSceneRendererWex.cpp)
target_sources(ZelTypes PRIVATE ${zel_wex_source})
target_include_directories(ZelTypes PUBLIC ${CMAKE_SOURCE_DIR}/library/wex)
set_property(SOURCE ${zel_wex_source} APPEND PROPERTY COMPILE_DEFINITIONS
  "ZEL_SOURCE_PATH=\"library/wex/ZelSceneRendererWex\"")
