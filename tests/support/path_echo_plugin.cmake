# PathEcho.wdx64 beside the host, for the tests that check which names the
# host hands a plugin.
add_library(path_echo_plugin MODULE ${CMAKE_CURRENT_LIST_DIR}/path_echo_plugin.cpp)
set_target_properties(path_echo_plugin PROPERTIES PREFIX "" OUTPUT_NAME PathEcho SUFFIX .wdx64)
target_include_directories(path_echo_plugin PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(path_echo_plugin PRIVATE tarnwick_platform)
