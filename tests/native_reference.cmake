# The native build's output for the Windows build's same-bytes test (flimport_windows_test.cpp): the
# bundled sample made by the native make_sample, converted by the native flimport to .glb and that .glb
# back to the game's files; likewise a real model where the real game files are.
#   cmake -DNATIVE_BUILD=<native build tree> -DSAMPLE_DESCRIPTION=<txt> -DREALDATA=<dir> -DOUT=<dir> -P native_reference.cmake
# Where the native build is not given or not built, OUT/skipped.txt says so and the test skips.
file(REMOVE_RECURSE "${OUT}")
file(MAKE_DIRECTORY "${OUT}")
set(flimport "${NATIVE_BUILD}/tools/flimport")
set(make_sample "${NATIVE_BUILD}/tools/make_sample")
if(NATIVE_BUILD STREQUAL "")
  file(WRITE "${OUT}/skipped.txt" "no native build given (configure with -DFL_NATIVE_BUILD_DIR=<native build tree>)")
  return()
endif()
if(NOT EXISTS "${flimport}" OR NOT EXISTS "${make_sample}")
  file(WRITE "${OUT}/skipped.txt" "the native build ${NATIVE_BUILD} has no tools/flimport and tools/make_sample (not built)")
  return()
endif()

function(run)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY "${OUT}" RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${ARGN}: exit status ${status}\n${out}")
  endif()
endfunction()

# One case: the model to .glb (options as given), the .glb to <stem>.cmp with its .mat and .sur; the .glb
# compared too where `glb` is on.
function(convert name model glb)
  set(dir "${OUT}/${name}/native")
  file(MAKE_DIRECTORY "${dir}/back")
  # The .glb compared is without textures: the PNG images are compressed by ISA-L natively and by
  # stb_image_write in the Windows build, which give other bytes of the same pixels. The game files are
  # written from the native .glb with textures.
  if(glb)
    run("${flimport}" "${model}" -o "${dir}/${name}.glb" --no-library-index --no-textures ${ARGN})
  endif()
  run("${flimport}" "${model}" -o "${OUT}/${name}/${name}.glb" --no-library-index ${ARGN})
  run("${flimport}" "${OUT}/${name}/${name}.glb" -o "${dir}/back/${name}.cmp" --no-library-index)
  # What the Windows test runs alike: the model, then the options, a line each.
  string(REPLACE ";" "\n" options "${ARGN}")
  file(WRITE "${OUT}/${name}/arguments.txt" "${model}\n${options}\n")
endfunction()

file(MAKE_DIRECTORY "${OUT}/input")
run("${make_sample}" "${SAMPLE_DESCRIPTION}" "${OUT}/input")
convert(sample "${OUT}/input/sample_ship.cmp" ON --all-levels)
set(real "${REALDATA}/DATA/SHIPS/LIBERTY/LI_ELITE/li_elite.cmp")
if(NOT REALDATA STREQUAL "" AND EXISTS "${real}")
  # Its .glb is not compared: the hardpoints' rotations (doubles from single-precision matrices) end 1 ulp
  # apart in some digits of the JSON.
  convert(li_elite "${real}" OFF --all-levels --hulls)
endif()
