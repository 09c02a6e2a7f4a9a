# cmake -P: produce OUT from LIST, from the cache when nothing that feeds it changed.
# Files enter the key by name and content, not by path, so that every checkout of the tree (CI's
# fresh clone among them) shares the cached packs.
set(key "${DEPS}")
foreach(f ${KEY_FILES})
  file(SHA256 ${f} h)
  get_filename_component(name ${f} NAME)
  string(APPEND key "${name}:${h};")
endforeach()
string(SHA256 key "${key}")
set(cached ${CACHE}/${key}.cpp)
get_filename_component(outdir ${OUT} DIRECTORY)
file(MAKE_DIRECTORY ${outdir} ${CACHE})
# Builds of other checkouts that need the same pack wait for the first and copy its result.
file(LOCK ${cached}.lock GUARD PROCESS TIMEOUT 7200)
if(EXISTS ${cached})
  file(COPY_FILE ${cached} ${OUT})
  return()
endif()
set(args)
foreach(d ${INCLUDE_DIRS})
  list(APPEND args -I ${d})
endforeach()
# The variant cache is keyed by the compiler (its recipe, in DEPS) and the parts of shaderc that
# decide a variant's code (everything in tools/shaderc but the driver, shaderc.cpp).
set(salt "${DEPS}")
foreach(f ${KEY_FILES})
  if(f MATCHES "/tools/shaderc/" AND NOT f MATCHES "/shaderc\\.cpp$")
    file(SHA256 ${f} h)
    string(APPEND salt ";${h}")
  endif()
endforeach()
string(SHA256 salt "${salt}")
# A bound against a compiler that hangs, far past the largest pack's minutes on a busy machine.
execute_process(COMMAND ${SHADERC} -o ${OUT}.tmp -C ${CACHE}/variants -S ${salt} ${args} ${LIST}
  RESULT_VARIABLE rc TIMEOUT 7200)
if(NOT rc EQUAL 0)
  file(REMOVE ${OUT}.tmp)
  message(FATAL_ERROR "shader pack ${LIST} failed (${rc})")
endif()
file(RENAME ${OUT}.tmp ${OUT})
file(COPY_FILE ${OUT} ${cached}.tmp)
file(RENAME ${cached}.tmp ${cached})
