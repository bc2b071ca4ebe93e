# Desktop system proxy tests on a real GNOME settings store: the DesktopSession* suites of
# corvessa_tests run under their own dbus-run-session with HOME and the XDG directories in the
# build tree, so gsettings/dconf keep a private database and the user's desktop settings are
# never touched. (In the ordinary test run those suites skip themselves.)
#
# Run as a script (cmake -DHOME_DIR=... -P SystemTests.cmake) it recreates the private home.

if(CMAKE_SCRIPT_MODE_FILE)
  if(NOT HOME_DIR)
    message(FATAL_ERROR "HOME_DIR is not set")
  endif()
  file(REMOVE_RECURSE ${HOME_DIR})
  file(MAKE_DIRECTORY ${HOME_DIR}/config ${HOME_DIR}/data ${HOME_DIR}/cache ${HOME_DIR}/runtime)
  file(CHMOD ${HOME_DIR}/runtime DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
  return()
endif()

function(corvessa_add_system_tests)
  if(NOT TARGET corvessa_tests)
    return()
  endif()
  find_program(DBUS_RUN_SESSION_PROGRAM dbus-run-session)
  find_program(GSETTINGS_PROGRAM gsettings)
  if(NOT DBUS_RUN_SESSION_PROGRAM OR NOT GSETTINGS_PROGRAM)
    message(WARNING "Desktop proxy tests skipped: dbus-run-session or gsettings is missing "
                    "(packages dbus, libglib2.0-bin, dconf-gsettings-backend, gsettings-desktop-schemas)")
    return()
  endif()
  set(home ${CMAKE_BINARY_DIR}/system-tests-home)
  add_test(NAME system_desktop_home
           COMMAND ${CMAKE_COMMAND} -DHOME_DIR=${home} -P ${CMAKE_SOURCE_DIR}/cmake/SystemTests.cmake)
  set_tests_properties(system_desktop_home PROPERTIES FIXTURES_SETUP system_desktop LABELS system)
  add_test(NAME system_proxy_desktop
           COMMAND ${CMAKE_COMMAND} -E env
                   --unset=DBUS_SESSION_BUS_ADDRESS --unset=XDG_CURRENT_DESKTOP --unset=KDE_SESSION_VERSION
                   --unset=DISPLAY --unset=WAYLAND_DISPLAY --unset=GSETTINGS_BACKEND
                   HOME=${home} XDG_CONFIG_HOME=${home}/config XDG_DATA_HOME=${home}/data
                   XDG_CACHE_HOME=${home}/cache XDG_RUNTIME_DIR=${home}/runtime
                   CORVESSA_DESKTOP_SESSION_TESTS=1
                   ${DBUS_RUN_SESSION_PROGRAM} -- $<TARGET_FILE:corvessa_tests> --gtest_filter=DesktopSession*)
  set_tests_properties(system_proxy_desktop PROPERTIES
    FIXTURES_REQUIRED system_desktop
    LABELS system
    # Its guard and monitor timings are short; alone on the machine they are not starved.
    RUN_SERIAL TRUE
    TIMEOUT 300)
endfunction()

# Works wherever it is included: before the test target exists the work waits for the end of
# the top-level directory.
if(TARGET corvessa_tests)
  corvessa_add_system_tests()
else()
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL corvessa_add_system_tests)
endif()
