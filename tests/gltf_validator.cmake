# Installs the Khronos glTF validator (npm package gltf-validator) into DEST once, for the converter's
# tests. Without npm, or when the install fails, it says so and the tests that need it skip.
if(EXISTS "${DEST}/node_modules/gltf-validator/package.json")
  return()
endif()
find_program(FL_NPM npm)
find_program(FL_NODE node)
if(NOT FL_NPM OR NOT FL_NODE)
  message(STATUS "node or npm not found: the glTF validator is not installed and its checks will skip")
  return()
endif()
file(MAKE_DIRECTORY "${DEST}")
file(LOCK "${DEST}/.install-lock" TIMEOUT 600)
if(NOT EXISTS "${DEST}/node_modules/gltf-validator/package.json")
  execute_process(
    COMMAND "${FL_NPM}" install --no-audit --no-fund --no-save --prefix "${DEST}" gltf-validator@2.0.0-dev.3.10
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output TIMEOUT 300)
  if(NOT status EQUAL 0)
    message(STATUS "npm could not install gltf-validator (${status}); its checks will skip:\n${output}")
  endif()
endif()
file(LOCK "${DEST}/.install-lock" RELEASE)
