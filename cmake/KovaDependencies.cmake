# Third-party libraries. Boost and nlohmann json are header-only here.
find_package(Threads REQUIRED)
if(WIN32)
  include(KovaWindowsDependencies)
  return()
endif()
find_package(Boost 1.81 REQUIRED)
find_package(nlohmann_json 3.11.2 REQUIRED)
find_package(ALSA REQUIRED)
# TLS to the recognition server: Debian's libssl-dev, linked shared.
find_package(OpenSSL 3.0 REQUIRED)

# ONNX Runtime is found through a folder laid out like its release archives
# (include/ and lib/). scripts/setup.sh makes one in third_party/onnxruntime;
# a user elsewhere points ONNXRUNTIME_ROOT at their own copy.
set(ONNXRUNTIME_ROOT "${CMAKE_CURRENT_SOURCE_DIR}/third_party/onnxruntime"
    CACHE PATH "ONNX Runtime folder with include/ and lib/")
find_path(ONNXRUNTIME_INCLUDE_DIR onnxruntime_cxx_api.h
          PATHS "${ONNXRUNTIME_ROOT}/include" NO_DEFAULT_PATH)
find_library(ONNXRUNTIME_LIBRARY NAMES onnxruntime
             PATHS "${ONNXRUNTIME_ROOT}/lib" NO_DEFAULT_PATH)
if(NOT ONNXRUNTIME_INCLUDE_DIR OR NOT ONNXRUNTIME_LIBRARY)
  message(FATAL_ERROR
    "ONNX Runtime not found under ONNXRUNTIME_ROOT=${ONNXRUNTIME_ROOT} "
    "(need include/onnxruntime_cxx_api.h and lib/libonnxruntime.so). "
    "Run scripts/setup.sh, or pass -DONNXRUNTIME_ROOT=<your copy>.")
endif()
add_library(onnxruntime::onnxruntime SHARED IMPORTED GLOBAL)
set_target_properties(onnxruntime::onnxruntime PROPERTIES
  IMPORTED_LOCATION "${ONNXRUNTIME_LIBRARY}"
  INTERFACE_INCLUDE_DIRECTORIES "${ONNXRUNTIME_INCLUDE_DIR}")
message(STATUS "ONNX Runtime: ${ONNXRUNTIME_LIBRARY}")

set(KOVA_VAD_MODEL "${CMAKE_CURRENT_SOURCE_DIR}/third_party/models/silero_vad.onnx"
    CACHE FILEPATH "The voice-activity model used by tests and examples")
