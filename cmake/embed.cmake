# velkor_embed_dir(target dir name): every *.js file in dir becomes a string constant in the
# generated header "embedded/<name>.h" (namespace velkor::embedded::<name>, constant named after
# the file with non-identifier characters turned into '_'), regenerated when a file changes.
function(velkor_embed_dir target dir name)
  file(GLOB _files CONFIGURE_DEPENDS ${dir}/*.js)
  set(_out ${CMAKE_BINARY_DIR}/generated/embedded/${name}.h)
  add_custom_command(
    OUTPUT ${_out}
    COMMAND ${CMAKE_COMMAND} -DOUT=${_out} -DNS=${name} "-DFILES=${_files}"
            -P ${CMAKE_SOURCE_DIR}/cmake/embed_gen.cmake
    DEPENDS ${_files} ${CMAKE_SOURCE_DIR}/cmake/embed_gen.cmake
    COMMENT "Embedding ${name}"
    VERBATIM)
  add_custom_target(${target}_embed_${name} DEPENDS ${_out})
  add_dependencies(${target} ${target}_embed_${name})
endfunction()
