# Shader packs: HLSL compiled at build time by tools/shaderc (its build for the build machine) into packed Base64 text
# in a generated source file. Results are cached in UQ_CACHE by a hash of everything that feeds them,
# so an unchanged tree compiles no shader even in a fresh build directory; inside a pack that did
# change, each compiled variant is cached by the hash of its preprocessed source, so an edit
# recompiles only the variants it reaches.

set(UQ_SHADERC_KEY_FILES
  ${CMAKE_SOURCE_DIR}/tools/shaderc/shaderc.cpp
  ${CMAKE_SOURCE_DIR}/tools/shaderc/Sha256.h
  ${CMAKE_SOURCE_DIR}/tools/shaderc/ShaderCompile.h
  ${CMAKE_SOURCE_DIR}/tools/shaderc/HlslCompile.h
  ${CMAKE_SOURCE_DIR}/tools/shaderc/HlslTokens.h
  ${CMAKE_SOURCE_DIR}/tools/shaderc/Sm3Registers.h
  ${CMAKE_SOURCE_DIR}/tools/shaderc/Sm3Indexing.h
  ${CMAKE_SOURCE_DIR}/tools/shaderc/Sm3Bones.h
  ${CMAKE_SOURCE_DIR}/tools/shaderc/Sm4Indexing.h
  ${CMAKE_SOURCE_DIR}/tools/codec/UqCodec.cpp
  ${CMAKE_SOURCE_DIR}/tools/codec/UqCodec.h
  ${CMAKE_SOURCE_DIR}/tools/codec/UqArchive.cpp
  ${CMAKE_SOURCE_DIR}/tools/codec/UqArchive.h)

# uq_add_shader_packs(<target> <pack list> [INCLUDE_DIRS dir...])
# The list's directory (and INCLUDE_DIRS) hold its HLSL sources; every .hlsl/.hlsli there is an input.
function(uq_add_shader_packs target list)
  cmake_parse_arguments(A "" "" "INCLUDE_DIRS" ${ARGN})
  get_filename_component(list ${list} ABSOLUTE)
  get_filename_component(dir ${list} DIRECTORY)
  get_filename_component(stem ${list} NAME_WE)
  set(inputs ${list})
  foreach(d ${dir} ${A_INCLUDE_DIRS})
    file(GLOB_RECURSE hlsl CONFIGURE_DEPENDS ${d}/*.hlsl ${d}/*.hlsli)
    list(APPEND inputs ${hlsl})
  endforeach()
  list(REMOVE_DUPLICATES inputs)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/shaderpacks/${stem}.cpp)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND}
      -DLIST=${list} -DOUT=${out} -DSHADERC=${UQ_HOST_SHADERC}
      -DCACHE=${UQ_CACHE}/shaderpacks "-DINCLUDE_DIRS=${A_INCLUDE_DIRS}"
      "-DKEY_FILES=${inputs};${UQ_SHADERC_KEY_FILES}" -DDEPS=${UQ_HOST_VKD3D_PREFIX}
      -P ${CMAKE_SOURCE_DIR}/cmake/ShaderPackRun.cmake
    DEPENDS ${inputs} ${UQ_HOST_SHADERC} host_shaderc
    COMMENT "Shader pack ${stem}"
    VERBATIM)
  target_sources(${target} PRIVATE ${out})
endfunction()
