# LumireExtractor.vdf: the plug-in module the host loads, a DLL that exports
# exactly VirtualdubFilterModuleInit2 and VirtualdubFilterModuleDeinit and
# carries its C and C++ runtime inside.
file(GLOB lumire_vdf_ui_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/ui/*_win32.cpp)
file(GLOB lumire_vdf_resources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/ui/*.rc)
if(lumire_vdf_resources)
  enable_language(RC)
endif()

add_library(LumireExtractor SHARED
  ${lumire_vdf_ui_sources}
  ${lumire_vdf_resources}
  ${CMAKE_CURRENT_SOURCE_DIR}/plugin/LumireExtractor.def)
set_target_properties(LumireExtractor PROPERTIES
  PREFIX ""
  OUTPUT_NAME LumireExtractor
  SUFFIX ".vdf")
target_compile_options(LumireExtractor PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${LUMIRE_CORE_FLAGS}>)
target_include_directories(LumireExtractor PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
# The entry points live in the plugin library; the linker is told to take them
# from there, since nothing inside the module refers to them.
target_link_options(LumireExtractor PRIVATE
  -static -static-libgcc -static-libstdc++
  -Wl,--undefined=_VirtualdubFilterModuleInit2
  -Wl,--undefined=_VirtualdubFilterModuleDeinit)
target_link_libraries(LumireExtractor PRIVATE lumire_filter comctl32 comdlg32 shell32)

# The installed layout: plugins/LumireExtractor.vdf beside the manual.
add_custom_command(TARGET LumireExtractor POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/dist/plugins
  COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:LumireExtractor> ${CMAKE_BINARY_DIR}/dist/plugins/
  COMMAND ${CMAKE_COMMAND} -E copy_directory "${CMAKE_SOURCE_DIR}/dist/plugins/Lumire Manual"
          "${CMAKE_BINARY_DIR}/dist/plugins/Lumire Manual"
  VERBATIM)
