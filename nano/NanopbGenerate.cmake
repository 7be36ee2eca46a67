# nano_generate(<target> PROTO_DIR <dir> OUTPUT_DIR <dir> PROTOS <name.proto...>)
#
# Generates nanopb's C structures and field descriptors from the project's .proto files
# (each with its optional <name>.options beside it) at build time, with Debian's
# generator, and compiles them into <target>. OUTPUT_DIR should lie under
# ${PROJECT_BINARY_DIR} at the folder's own path, so that C++ code includes the
# generated header as "<folder>/<name>.nanopb.h".
function(nano_generate target)
  cmake_parse_arguments(ARG "" "PROTO_DIR;OUTPUT_DIR" "PROTOS" ${ARGN})
  file(MAKE_DIRECTORY ${ARG_OUTPUT_DIR})
  foreach(proto ${ARG_PROTOS})
    get_filename_component(name ${proto} NAME_WE)
    set(inputs ${ARG_PROTO_DIR}/${proto})
    if(EXISTS ${ARG_PROTO_DIR}/${name}.options)
      list(APPEND inputs ${ARG_PROTO_DIR}/${name}.options)
    endif()
    set(outputs ${ARG_OUTPUT_DIR}/${name}.nanopb.c ${ARG_OUTPUT_DIR}/${name}.nanopb.h)
    add_custom_command(
      OUTPUT ${outputs}
      COMMAND ${NANOPB_GENERATOR} -q -e .nanopb -I ${ARG_PROTO_DIR} -D ${ARG_OUTPUT_DIR} ${ARG_PROTO_DIR}/${proto}
      DEPENDS ${inputs}
      COMMENT "nanopb: ${proto}"
      VERBATIM)
    target_sources(${target} PRIVATE ${outputs})
  endforeach()
endfunction()
