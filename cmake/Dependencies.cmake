# Imported targets over the static MinGW libraries in UQ_DEPS_PREFIX.
set(_P ${UQ_DEPS_PREFIX})

function(uq_import name)
  cmake_parse_arguments(A "" "" "LIBS;INCLUDES;DEPS" ${ARGN})
  add_library(uq::${name} INTERFACE IMPORTED GLOBAL)
  set(libs)
  foreach(l IN LISTS A_LIBS)
    if(IS_ABSOLUTE ${l})
      list(APPEND libs ${l})
    else()
      list(APPEND libs ${_P}/lib/${l})
    endif()
  endforeach()
  set_target_properties(uq::${name} PROPERTIES
    INTERFACE_LINK_LIBRARIES "${libs};${A_DEPS}"
    INTERFACE_INCLUDE_DIRECTORIES "${A_INCLUDES}")
endfunction()

uq_import(zlib      LIBS /usr/x86_64-w64-mingw32/lib/libz.a INCLUDES /usr/x86_64-w64-mingw32/include)
uq_import(png       LIBS libpng16.a INCLUDES ${_P}/include DEPS uq::zlib)
uq_import(jpeg      LIBS libjpeg.a INCLUDES ${_P}/include)
uq_import(tiff      LIBS libtiff.a INCLUDES ${_P}/include DEPS uq::jpeg uq::zlib)
uq_import(ogg       LIBS libogg.a INCLUDES ${_P}/include)
uq_import(vorbis    LIBS libvorbisfile.a libvorbis.a INCLUDES ${_P}/include DEPS uq::ogg)
# The second Vorbis file reader, its symbols prefixed with qn_tremor_ (scripts/deps-tremor.sh).
uq_import(tremor    LIBS ${UQ_TREMOR_PREFIX}/lib/libqn_tremor.a INCLUDES ${UQ_TREMOR_PREFIX}/include DEPS uq::ogg)
# libopus is built fortified (its configure turns it on): its memcpy checks live in libssp.
uq_import(opus      LIBS libopusfile.a libopus.a INCLUDES ${_P}/include ${_P}/include/opus DEPS uq::ogg ssp)
uq_import(theora    LIBS libtheoradec.a INCLUDES ${_P}/include DEPS uq::ogg)
uq_import(bullet    LIBS libbullet.a INCLUDES ${_P}/include/bullet)
uq_import(imgui     LIBS libimgui.a INCLUDES ${_P}/include/imgui DEPS d3dcompiler dwmapi)
uq_import(stb       INCLUDES ${_P}/include/stb)
uq_import(gtest     LIBS libgtest.a INCLUDES ${_P}/include)
uq_import(gmock     LIBS libgmock.a INCLUDES ${_P}/include DEPS uq::gtest)
uq_import(vkd3d     LIBS libvkd3d-shader.a INCLUDES ${_P}/include ${_P}/include/vkd3d)
