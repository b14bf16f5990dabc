# The application configuration and its default window icon, built into the executable as the
# generated header "embedded/config.h" (velkor::embedded::config::app_json, ::_32x32_png).
function(velkor_embed_config target)
  set(_files ${CMAKE_SOURCE_DIR}/config/app.json ${CMAKE_SOURCE_DIR}/config/icons/32x32.png)
  set(_out ${CMAKE_BINARY_DIR}/generated/embedded/config.h)
  add_custom_command(
    OUTPUT ${_out}
    COMMAND ${CMAKE_COMMAND} -DOUT=${_out} -DNS=config "-DFILES=${_files}"
            -P ${CMAKE_SOURCE_DIR}/cmake/embed_gen.cmake
    DEPENDS ${_files} ${CMAKE_SOURCE_DIR}/cmake/embed_gen.cmake
    COMMENT "Embedding the application configuration"
    VERBATIM)
  add_custom_target(${target}_embed_config DEPENDS ${_out})
  add_dependencies(${target} ${target}_embed_config)
endfunction()
