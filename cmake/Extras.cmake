# The front end: built from frontend/ with npm whenever its sources change, and embedded in the
# library as a GResource bundle (served at app://localhost/), together with the tray icon.

set(CORVESSA_FRONTEND_DIR ${CMAKE_SOURCE_DIR}/frontend)
set(CORVESSA_FRONTEND_DIST ${CORVESSA_FRONTEND_DIR}/dist)
set(CORVESSA_TRAY_ICON ${CMAKE_SOURCE_DIR}/src/tray/resources/tray-icon.png)

if(NOT EXISTS ${CORVESSA_FRONTEND_DIR}/package.json)
  message(FATAL_ERROR "frontend/package.json is missing: the web front end (frontend/) must be present to build the app.")
endif()

find_program(NPM_PROGRAM npm)
find_program(FLOCK_PROGRAM flock)
find_program(GLIB_COMPILE_RESOURCES glib-compile-resources)
if(NOT GLIB_COMPILE_RESOURCES)
  message(FATAL_ERROR "glib-compile-resources not found (Debian package libglib2.0-dev-bin); run scripts/install-deps.")
endif()

# Several build trees share frontend/dist: one npm build (or bundle listing) at a time.
set(FRONTEND_LOCK "")
if(FLOCK_PROGRAM)
  set(FRONTEND_LOCK ${FLOCK_PROGRAM} ${CORVESSA_FRONTEND_DIR}/.build.lock)
endif()

if(NOT EXISTS ${CORVESSA_FRONTEND_DIST}/index.html)
  if(NPM_PROGRAM AND EXISTS ${CORVESSA_FRONTEND_DIR}/node_modules)
    message(STATUS "frontend/dist is missing: running npm run build")
    execute_process(COMMAND ${FRONTEND_LOCK} ${NPM_PROGRAM} run build
                    WORKING_DIRECTORY ${CORVESSA_FRONTEND_DIR} RESULT_VARIABLE npm_result)
  endif()
  if(NOT EXISTS ${CORVESSA_FRONTEND_DIST}/index.html)
    message(FATAL_ERROR "frontend/dist is missing and could not be built. Install the front end's "
                        "packages (make deps, or npm ci in frontend/) and run npm run build in frontend/.")
  endif()
endif()
if(NOT NPM_PROGRAM)
  message(FATAL_ERROR "npm not found: it builds the front end (run scripts/install-deps).")
endif()

file(GLOB_RECURSE CORVESSA_FRONTEND_SOURCES CONFIGURE_DEPENDS
  ${CORVESSA_FRONTEND_DIR}/src/*
  ${CORVESSA_FRONTEND_DIR}/public/*)
foreach(f index.html package.json package-lock.json vite.config.ts tsconfig.json)
  if(EXISTS ${CORVESSA_FRONTEND_DIR}/${f})
    list(APPEND CORVESSA_FRONTEND_SOURCES ${CORVESSA_FRONTEND_DIR}/${f})
  endif()
endforeach()
# Tests of the front end do not change what is built.
list(FILTER CORVESSA_FRONTEND_SOURCES EXCLUDE REGEX "\\.test\\.(ts|tsx)$")

set(FRONTEND_STAMP ${CMAKE_BINARY_DIR}/generated/frontend.stamp)
# Off by default. When on, the build embeds frontend/dist as it is and never runs npm (for
# native-only work while the front end's sources are mid-change).
option(CORVESSA_EMBED_DIST_AS_IS "Embed frontend/dist without rebuilding it" OFF)
if(CORVESSA_EMBED_DIST_AS_IS)
  set(CORVESSA_FRONTEND_SOURCES)
  set(FRONTEND_BUILD_COMMAND ${CMAKE_COMMAND} -E true)
else()
  set(FRONTEND_BUILD_COMMAND ${FRONTEND_LOCK} ${NPM_PROGRAM} run build)
endif()
add_custom_command(
  OUTPUT ${FRONTEND_STAMP}
  COMMAND ${FRONTEND_BUILD_COMMAND}
  COMMAND ${CMAKE_COMMAND} -E touch ${FRONTEND_STAMP}
  BYPRODUCTS ${CORVESSA_FRONTEND_DIST}/index.html
  WORKING_DIRECTORY ${CORVESSA_FRONTEND_DIR}
  DEPENDS ${CORVESSA_FRONTEND_SOURCES}
  COMMENT "Building the front end (npm run build)"
  VERBATIM)

set(GRESOURCE_XML ${CMAKE_BINARY_DIR}/generated/corvessa.gresource.xml)
set(GRESOURCE_C ${CMAKE_BINARY_DIR}/generated/corvessa_resources.c)
add_custom_command(
  OUTPUT ${GRESOURCE_C}
  COMMAND ${FRONTEND_LOCK} ${CMAKE_COMMAND} -DDIST=${CORVESSA_FRONTEND_DIST} -DTRAY_ICON=${CORVESSA_TRAY_ICON}
          -DOUT=${GRESOURCE_XML} -P ${CMAKE_SOURCE_DIR}/cmake/gen_gresource.cmake
  COMMAND ${FRONTEND_LOCK} ${GLIB_COMPILE_RESOURCES} --target=${GRESOURCE_C} --generate-source
          --manual-register --c-name corvessa_resources ${GRESOURCE_XML}
  DEPENDS ${FRONTEND_STAMP} ${CORVESSA_FRONTEND_DIST}/index.html ${CORVESSA_TRAY_ICON}
          ${CMAKE_SOURCE_DIR}/cmake/gen_gresource.cmake
  COMMENT "Embedding the front end (GResource)"
  VERBATIM)
add_custom_target(corvessa_resources DEPENDS ${GRESOURCE_C})

# A C object library of its own: the library's precompiled C++ headers do not apply to it.
add_library(corvessa_resources_obj OBJECT ${GRESOURCE_C})
target_link_libraries(corvessa_resources_obj PRIVATE PkgConfig::GTK3)
target_compile_options(corvessa_resources_obj PRIVATE -w)
target_sources(corvessa_platform_gtk PRIVATE $<TARGET_OBJECTS:corvessa_resources_obj>)

# A bare WebKitGTK page whose scheme handler answers at once: the yardstick of the bridge and
# first-paint benchmarks.
add_executable(corvessa_bare_page ${CMAKE_SOURCE_DIR}/bench/bare/bare_page.cpp)
target_link_libraries(corvessa_bare_page PRIVATE PkgConfig::GTK3 PkgConfig::WEBKIT)
target_compile_options(corvessa_bare_page PRIVATE ${CORVESSA_WARNINGS})
