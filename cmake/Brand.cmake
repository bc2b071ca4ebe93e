# Build-time enciphered brand data: the object-storage link list of the brand settings is
# enciphered by tools/osslinks and compiled into the library as scrambled Base64 text.
add_executable(osslinks ${CMAKE_SOURCE_DIR}/tools/osslinks.cpp)
target_link_libraries(osslinks PRIVATE OpenSSL::Crypto)

set(OSS_LINKS_OUT ${CMAKE_BINARY_DIR}/generated/oss_links_generated.cpp)
add_custom_command(
  OUTPUT ${OSS_LINKS_OUT}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
  COMMAND osslinks ${OSS_LINKS_OUT} ${BRAND_FILE}
  DEPENDS osslinks ${BRAND_FILE}
  COMMENT "Enciphering the object-storage link list")
# The library target lives in src/, and a custom command's rule belongs to the directory that
# defines it: a target here runs the rule, and the constants wait for it.
add_custom_target(oss_links DEPENDS ${OSS_LINKS_OUT})
target_sources(corvessa_constants PRIVATE ${OSS_LINKS_OUT})
add_dependencies(corvessa_constants oss_links)

# A second build of the app for the real-app test of the platform gateway road: the brand's
# settings with the gateway block of tests/gui/gateway_brand.conf in place of the brand's own.
# Only its constants are compiled anew; its object file comes before the libraries, so the
# linker takes no member of corvessa_constants that would define them twice.
if(CORVESSA_BUILD_TESTS)
  set(GATEWAY_BRAND_DIR ${CMAKE_BINARY_DIR}/generated/gateway-brand)
  set(GATEWAY_BRAND_OVERRIDES ${CMAKE_SOURCE_DIR}/tests/gui/gateway_brand.conf)
  # Read as one text, never as a CMake list: values hold ";".
  file(READ ${BRAND_FILE} gateway_brand_text)
  string(REGEX REPLACE "\n[ \t]*gateway_[^\n]*" "" gateway_brand_text "${gateway_brand_text}")
  file(READ ${GATEWAY_BRAND_OVERRIDES} gateway_brand_block)
  file(WRITE ${GATEWAY_BRAND_DIR}/brand.conf.new "${gateway_brand_text}\n${gateway_brand_block}")
  configure_file(${GATEWAY_BRAND_DIR}/brand.conf.new ${GATEWAY_BRAND_DIR}/brand.conf COPYONLY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${BRAND_FILE} ${GATEWAY_BRAND_OVERRIDES})
  add_custom_command(
    OUTPUT ${GATEWAY_BRAND_DIR}/constants_generated.inc
    COMMAND brandgen ${GATEWAY_BRAND_DIR}/constants_generated.inc ${GATEWAY_BRAND_DIR}/brand.conf
            ${CMAKE_SOURCE_DIR}/src/utils/error_texts.conf
    DEPENDS brandgen ${GATEWAY_BRAND_DIR}/brand.conf ${CMAKE_SOURCE_DIR}/src/utils/error_texts.conf
    COMMENT "Generating the brand constants of the gateway test build")
  add_executable(valdorin-gateway ${CMAKE_SOURCE_DIR}/src/main.cpp ${CMAKE_SOURCE_DIR}/src/constants.cpp
                                  ${GATEWAY_BRAND_DIR}/constants_generated.inc)
  target_include_directories(valdorin-gateway BEFORE PRIVATE ${GATEWAY_BRAND_DIR})
  target_link_libraries(valdorin-gateway PRIVATE corvessa_lib)
  target_compile_options(valdorin-gateway PRIVATE ${CORVESSA_WARNINGS})
endif()
