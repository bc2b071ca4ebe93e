# Stand-in services for tests and the demo set-up (loopback only).
if(EXISTS ${CMAKE_SOURCE_DIR}/testbed/core/CMakeLists.txt)
  add_subdirectory(${CMAKE_SOURCE_DIR}/testbed/core ${CMAKE_BINARY_DIR}/testbed/core)
endif()

# The stand-in service (object storage, guest configuration, panel API).
if(EXISTS ${CMAKE_SOURCE_DIR}/testbed/panel/CMakeLists.txt)
  add_subdirectory(${CMAKE_SOURCE_DIR}/testbed/panel ${CMAKE_BINARY_DIR}/testbed/panel)
  # The unit tests drive the stand-in in-process; their target is defined after this file.
  if(CORVESSA_BUILD_TESTS)
    function(corvessa_link_panel_standin)
      if(TARGET corvessa_tests)
        target_link_libraries(corvessa_tests PRIVATE corvessa_panel_standin)
      endif()
    endfunction()
    cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL corvessa_link_panel_standin)
  endif()
endif()
