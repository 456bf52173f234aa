# The local pages and their assets, Brotli-compressed into C++ data, with the window icon and the
# splash logo. Expects ZANDREL_GENERATED_DIR; gives ZANDREL_ASSETS_SOURCES (zandrel_assets.cpp/.h).

set(ZANDREL_ASSET_NAMES bar.html login.html logo.png Geologica.ttf)
set(ZANDREL_UI_DIR ${CMAKE_SOURCE_DIR}/ui)

# Watching the directory re-runs configure when a listed page is added or removed.
file(GLOB _zandrel_ui_files CONFIGURE_DEPENDS ${ZANDREL_UI_DIR}/*)
set(ZANDREL_ASSET_FILES)
foreach(_name IN LISTS ZANDREL_ASSET_NAMES)
  if(EXISTS ${ZANDREL_UI_DIR}/${_name})
    list(APPEND ZANDREL_ASSET_FILES ${ZANDREL_UI_DIR}/${_name})
  endif()
endforeach()

set(ZANDREL_ICON_ICO ${CMAKE_SOURCE_DIR}/icons/icon.ico)
set(ZANDREL_SPLASH_LOGO ${CMAKE_SOURCE_DIR}/icons/splash-logo.png)

if(NOT Python3_EXECUTABLE)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
endif()
find_program(ZANDREL_BROTLI_EXECUTABLE brotli)
set(_zandrel_brotli_arg)
if(ZANDREL_BROTLI_EXECUTABLE)
  set(_zandrel_brotli_arg --brotli ${ZANDREL_BROTLI_EXECUTABLE})
endif()

set(ZANDREL_ASSETS_SOURCES ${ZANDREL_GENERATED_DIR}/zandrel_assets.cpp
                           ${ZANDREL_GENERATED_DIR}/zandrel_assets.h)
add_custom_command(
  OUTPUT ${ZANDREL_ASSETS_SOURCES}
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/embed_assets.py
          --out-dir ${ZANDREL_GENERATED_DIR} --icon ${ZANDREL_ICON_ICO}
          --splash ${ZANDREL_SPLASH_LOGO} ${_zandrel_brotli_arg} ${ZANDREL_ASSET_FILES}
  DEPENDS ${CMAKE_SOURCE_DIR}/tools/embed_assets.py ${ZANDREL_ASSET_FILES} ${ZANDREL_ICON_ICO}
          ${ZANDREL_SPLASH_LOGO}
  COMMENT "Embedding the local pages and icons"
  VERBATIM)
