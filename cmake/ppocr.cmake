# The PP-OCR engine's files: ONNX Runtime's library, the recognition model and
# its symbol list, fetched by scripts/install-deps into a cache. The build
# copies those of this processor into lib/lumire-extract/ of the build tree,
# where lumire-extract finds them beside its bin/ (../lib/lumire-extract), as
# it does when installed. Without them the program offers Tesseract alone.
if(DEFINED ENV{LUMIRE_CACHE_DIR})
  set(lumire_cache_default $ENV{LUMIRE_CACHE_DIR})
elseif(DEFINED ENV{XDG_CACHE_HOME})
  set(lumire_cache_default $ENV{XDG_CACHE_HOME}/lumire-extractor)
else()
  set(lumire_cache_default $ENV{HOME}/.cache/lumire-extractor)
endif()
set(LUMIRE_PPOCR_CACHE ${lumire_cache_default}/ppocr CACHE PATH
    "Where scripts/install-deps put the PP-OCR runtime and model")

if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  set(lumire_ppocr_arch linux-x64)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
  set(lumire_ppocr_arch linux-arm64)
else()
  set(lumire_ppocr_arch "")
endif()

# The files as the program finds them: lib/lumire-extract/ of the build tree.
set(LUMIRE_PPOCR_DIR ${CMAKE_BINARY_DIR}/lib/lumire-extract)
set(lumire_ppocr_sources
    ${LUMIRE_PPOCR_CACHE}/${lumire_ppocr_arch}/libonnxruntime.so.1
    ${LUMIRE_PPOCR_CACHE}/model/ch_PP-OCRv4_rec_infer.onnx
    ${LUMIRE_PPOCR_CACHE}/model/ppocr_keys_v1.txt)
set(LUMIRE_PPOCR_FOUND ON)
foreach(file IN LISTS lumire_ppocr_sources)
  if(NOT EXISTS ${file} OR lumire_ppocr_arch STREQUAL "")
    set(LUMIRE_PPOCR_FOUND OFF)
  endif()
endforeach()

if(LUMIRE_PPOCR_FOUND)
  message(STATUS "PP-OCR engine: runtime and model from ${LUMIRE_PPOCR_CACHE}")
  set(lumire_ppocr_copies "")
  foreach(file IN LISTS lumire_ppocr_sources)
    get_filename_component(name ${file} NAME)
    add_custom_command(OUTPUT ${LUMIRE_PPOCR_DIR}/${name}
                       COMMAND ${CMAKE_COMMAND} -E make_directory ${LUMIRE_PPOCR_DIR}
                       COMMAND ${CMAKE_COMMAND} -E copy ${file} ${LUMIRE_PPOCR_DIR}/${name}
                       DEPENDS ${file} VERBATIM)
    list(APPEND lumire_ppocr_copies ${LUMIRE_PPOCR_DIR}/${name})
  endforeach()
  add_custom_target(lumire-ppocr-files ALL DEPENDS ${lumire_ppocr_copies})
else()
  message(STATUS "PP-OCR engine: not found in ${LUMIRE_PPOCR_CACHE} (run scripts/install-deps); "
                 "lumire-extract will read with Tesseract alone")
  add_custom_target(lumire-ppocr-files)
endif()

# Installed beside the program as it finds them: lib/lumire-extract/ next to
# bin/ (/usr/lib/lumire-extract/ in the Debian package), with the licence of
# each.
if(LUMIRE_PPOCR_FOUND)
  include(GNUInstallDirs)
  install(FILES ${lumire_ppocr_copies} ${CMAKE_SOURCE_DIR}/cmake/ppocr/onnxruntime-LICENSE
                ${CMAKE_SOURCE_DIR}/cmake/ppocr/ppocr-models-LICENSE
          DESTINATION lib/lumire-extract
          PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endif()
