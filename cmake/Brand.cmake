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
target_sources(corvessa_constants PRIVATE ${OSS_LINKS_OUT})
# The library's layers are defined in src/, but this rule lives in this directory: a target here
# owns it, or a fresh build directory compiles the listed file before anything writes it.
add_custom_target(oss_links DEPENDS ${OSS_LINKS_OUT})
add_dependencies(corvessa_constants oss_links)
