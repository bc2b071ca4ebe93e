# GUI tests: the real app under Xvfb on a private D-Bus session, driven through WebKit's
# WebDriver. Each test file runs in its own process with its own temporary XDG directories.

add_executable(corvessa_logcat ${CMAKE_SOURCE_DIR}/tests/gui/logcat.cpp)
target_link_libraries(corvessa_logcat PRIVATE corvessa_lib)
target_compile_options(corvessa_logcat PRIVATE ${CORVESSA_WARNINGS})

# Samples the screen from the moment the app's window is mapped (the frames before the page
# paints); the tests find it beside corvessa_logcat.
find_package(X11 REQUIRED)
add_executable(corvessa_firstframe ${CMAKE_SOURCE_DIR}/tests/gui/firstframe.cpp)
target_link_libraries(corvessa_firstframe PRIVATE X11::X11)
target_compile_options(corvessa_firstframe PRIVATE ${CORVESSA_WARNINGS})

find_program(XVFB_RUN xvfb-run)
find_program(DBUS_RUN_SESSION dbus-run-session)
find_program(NODE_PROGRAM node)
find_program(WEBKIT_WEBDRIVER WebKitWebDriver)

if(XVFB_RUN AND DBUS_RUN_SESSION AND NODE_PROGRAM AND WEBKIT_WEBDRIVER)
  file(GLOB CORVESSA_GUI_TESTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/gui/*.test.mjs)
  foreach(test_file IN LISTS CORVESSA_GUI_TESTS)
    get_filename_component(test_name ${test_file} NAME_WE)
    # Services the session bus starts (the dconf writer among them) take the bus's environment,
    # not the app's: give the bus a home in the build tree so nothing lands in the real one.
    set(gui_home ${CMAKE_BINARY_DIR}/gui-home/${test_name})
    file(MAKE_DIRECTORY ${gui_home}/config ${gui_home}/data ${gui_home}/cache)
    add_test(NAME gui_${test_name}
             COMMAND ${CMAKE_COMMAND} -E env
                     HOME=${gui_home} XDG_CONFIG_HOME=${gui_home}/config XDG_DATA_HOME=${gui_home}/data
                     XDG_CACHE_HOME=${gui_home}/cache
                     ${XVFB_RUN} -a -s "-screen 0 1280x1024x24" ${DBUS_RUN_SESSION} --
                     ${NODE_PROGRAM} ${test_file}
             WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
    set_tests_properties(gui_${test_name} PROPERTIES
      LABELS gui
      TIMEOUT 180
      # A test that needs a command still missing from the table names it and exits with 77.
      SKIP_RETURN_CODE 77
      # The brand's object-storage links name fixed ports on 127.0.0.1, so only one test at a
      # time may run the stand-in service there (or run the app that looks for it).
      RESOURCE_LOCK brand_service_ports
      ENVIRONMENT "CORVESSA_APP=$<TARGET_FILE:valdorin>;CORVESSA_GATEWAY_APP=$<$<TARGET_EXISTS:valdorin-gateway>:$<TARGET_FILE:valdorin-gateway>>;CORVESSA_LOGCAT=$<TARGET_FILE:corvessa_logcat>;CORVESSA_WEBDRIVER=${WEBKIT_WEBDRIVER};CORVESSA_PANEL=$<$<TARGET_EXISTS:corvessa-panel>:$<TARGET_FILE:corvessa-panel>>;CORVESSA_CORE=$<$<TARGET_EXISTS:mihomo>:$<TARGET_FILE:mihomo>>;CORVESSA_ARTIFACTS=${CMAKE_BINARY_DIR}/test-artifacts")
  endforeach()
else()
  message(WARNING "GUI tests skipped: xvfb-run, dbus-run-session, node or WebKitWebDriver is missing")
endif()

# The command contract of the front end: each entry runs through the real dispatch table in a
# probe process of its own, under a system-call filter and in throw-away directories.
add_executable(corvessa_contract_probe ${CMAKE_SOURCE_DIR}/tests/contract/contract_probe.cpp)
target_link_libraries(corvessa_contract_probe PRIVATE corvessa_lib)
target_include_directories(corvessa_contract_probe PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_compile_options(corvessa_contract_probe PRIVATE ${CORVESSA_WARNINGS})
if(TARGET corvessa_tests)
  target_compile_definitions(corvessa_tests PRIVATE
    CORVESSA_CONTRACT_PROBE="$<TARGET_FILE:corvessa_contract_probe>"
    CORVESSA_CONTRACT_FILE="${CMAKE_SOURCE_DIR}/frontend/src/commands.contract.json")
  add_dependencies(corvessa_tests corvessa_contract_probe)
endif()

# The stand-in core, launched as a real child process by the core manager tests.
if(TARGET mihomo)
  target_compile_definitions(corvessa_tests PRIVATE CORVESSA_STANDIN_CORE="$<TARGET_FILE:mihomo>")
  add_dependencies(corvessa_tests mihomo)
endif()
include(${CMAKE_SOURCE_DIR}/cmake/SystemTests.cmake)

# The LAN scan for a television, run whole inside a network namespace the script creates.
if(TARGET corvessa_tests)
  add_test(NAME pairing_scan_netns
           COMMAND ${CMAKE_SOURCE_DIR}/tests/pairing/scan_netns.sh $<TARGET_FILE:corvessa_tests>)
  set_tests_properties(pairing_scan_netns PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 60)
endif()
