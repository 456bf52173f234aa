# C++ data made at build time: the configuration with its grant table, and the assets.
set(ZANDREL_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
file(MAKE_DIRECTORY ${ZANDREL_GENERATED_DIR})

# The stand-in build signs its test updates with a key made here; its secret stays in the
# build directory.
if(ZANDREL_UPDATER_PUBKEY STREQUAL "")
  set(key_dir ${CMAKE_BINARY_DIR}/updater-key)
  if(NOT EXISTS ${key_dir}/minisign.pub)
    file(MAKE_DIRECTORY ${key_dir})
    execute_process(COMMAND minisign -G -W -f -p ${key_dir}/minisign.pub -s ${key_dir}/minisign.key
                    RESULT_VARIABLE key_result OUTPUT_QUIET ERROR_QUIET)
    if(NOT key_result EQUAL 0)
      message(FATAL_ERROR "minisign could not make the stand-in update key")
    endif()
  endif()
  file(READ ${key_dir}/minisign.pub pub_text)
  execute_process(COMMAND ${Python3_EXECUTABLE} -c
                  "import base64,sys;sys.stdout.write(base64.b64encode(open(sys.argv[1],'rb').read()).decode())"
                  ${key_dir}/minisign.pub OUTPUT_VARIABLE ZANDREL_EFFECTIVE_PUBKEY)
  set(ZANDREL_UPDATER_SECRET_KEY ${key_dir}/minisign.key)
else()
  set(ZANDREL_EFFECTIVE_PUBKEY ${ZANDREL_UPDATER_PUBKEY})
endif()

file(GLOB config_inputs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/config/*.json
     ${CMAKE_SOURCE_DIR}/config/capabilities/*.json)
add_custom_command(
  OUTPUT ${ZANDREL_GENERATED_DIR}/zandrel_config.h ${ZANDREL_GENERATED_DIR}/zandrel_config.cpp
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/gen_config.py
          --config ${CMAKE_SOURCE_DIR}/config
          --manifests ${CMAKE_SOURCE_DIR}/src/shell/core/permissions.json
          --site ${ZANDREL_SITE_URL} --signin ${ZANDREL_SIGNIN_URL}
          --companion ${ZANDREL_COMPANION_HOST} --pubkey "${ZANDREL_EFFECTIVE_PUBKEY}"
          --out-dir ${ZANDREL_GENERATED_DIR}
  DEPENDS ${CMAKE_SOURCE_DIR}/tools/gen_config.py ${CMAKE_SOURCE_DIR}/src/shell/core/permissions.json
          ${config_inputs}
  COMMENT "Generating the configuration and grant table")
set(ZANDREL_GENERATED_SOURCES ${ZANDREL_GENERATED_DIR}/zandrel_config.cpp)
# One long function of literals: GCC's variable tracking for its debug information more than
# doubles its compile time, and there is nothing in it to step through.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set_source_files_properties(${ZANDREL_GENERATED_DIR}/zandrel_config.cpp PROPERTIES
                              COMPILE_OPTIONS -fno-var-tracking)
endif()

if(EXISTS ${CMAKE_SOURCE_DIR}/cmake/assets.cmake)
  include(${CMAKE_SOURCE_DIR}/cmake/assets.cmake)
  list(APPEND ZANDREL_GENERATED_SOURCES ${ZANDREL_ASSETS_SOURCES})
endif()
