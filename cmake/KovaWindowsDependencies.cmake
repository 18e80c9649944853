# The Windows cross build's dependencies: the machine's Boost and nlohmann
# json headers through a folder holding only those two (the rest of
# /usr/include belongs to Linux), the npm package's win32 onnxruntime.dll with
# its import library, OpenSSL cross-built from Debian's source package
# (static, linked into the DLL), and GoogleTest built from Debian's sources.
set(KOVA_WIN_INCLUDE "${PROJECT_SOURCE_DIR}/third_party/win-include"
    CACHE PATH "Folder with boost/ and nlohmann/ for the cross compiler")
set(KOVA_OPENSSL_WIN "${PROJECT_SOURCE_DIR}/third_party/openssl-win"
    CACHE PATH "OpenSSL for Windows: include/, lib/libssl.a, lib/libcrypto.a")
set(ONNXRUNTIME_ROOT "${PROJECT_SOURCE_DIR}/third_party/onnxruntime-win"
    CACHE PATH "ONNX Runtime for Windows: include/, lib/libonnxruntime.dll.a, bin/onnxruntime.dll")
foreach(needed "${KOVA_WIN_INCLUDE}/boost/version.hpp" "${KOVA_WIN_INCLUDE}/nlohmann/json.hpp"
               "${ONNXRUNTIME_ROOT}/include/onnxruntime_cxx_api.h" "${ONNXRUNTIME_ROOT}/lib/libonnxruntime.dll.a"
               "${ONNXRUNTIME_ROOT}/bin/onnxruntime.dll" "${KOVA_OPENSSL_WIN}/lib/libssl.a")
  if(NOT EXISTS "${needed}")
    message(FATAL_ERROR "Windows build: ${needed} is missing. Run scripts/setup.sh.")
  endif()
endforeach()

# Asio's sockets wait in select(), not on an I/O completion port. The
# completion-port backend hands WSARecv a flags word on its own stack for an
# overlapped receive, and a receive that completes later may write it back
# after that frame is gone (Microsoft documents lpFlags as written at
# completion). Under Wine the exchanges corrupted the heap within a few
# hundred: crashes in the parser and in malloc, a reply with four bytes
# overwritten. The select backend makes only non-blocking calls that are
# complete when they return; an exchange holds one connection at a time,
# so select() costs nothing here. Every target that includes Asio gets it
# from here, so the library and the tests agree on Asio's types.
add_library(Boost::headers INTERFACE IMPORTED GLOBAL)
set_target_properties(Boost::headers PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${KOVA_WIN_INCLUDE}"
  INTERFACE_COMPILE_DEFINITIONS "BOOST_ALL_NO_LIB;BOOST_ASIO_DISABLE_IOCP")
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${KOVA_WIN_INCLUDE}")

add_library(OpenSSL::Crypto STATIC IMPORTED GLOBAL)
set_target_properties(OpenSSL::Crypto PROPERTIES IMPORTED_LOCATION "${KOVA_OPENSSL_WIN}/lib/libcrypto.a"
  INTERFACE_INCLUDE_DIRECTORIES "${KOVA_OPENSSL_WIN}/include"
  INTERFACE_LINK_LIBRARIES "ws2_32;crypt32;bcrypt;user32;advapi32")
add_library(OpenSSL::SSL STATIC IMPORTED GLOBAL)
set_target_properties(OpenSSL::SSL PROPERTIES IMPORTED_LOCATION "${KOVA_OPENSSL_WIN}/lib/libssl.a"
  INTERFACE_INCLUDE_DIRECTORIES "${KOVA_OPENSSL_WIN}/include" INTERFACE_LINK_LIBRARIES OpenSSL::Crypto)

set(ONNXRUNTIME_LIBRARY "${ONNXRUNTIME_ROOT}/bin/onnxruntime.dll")
add_library(onnxruntime::onnxruntime SHARED IMPORTED GLOBAL)
set_target_properties(onnxruntime::onnxruntime PROPERTIES
  IMPORTED_LOCATION "${ONNXRUNTIME_LIBRARY}"
  IMPORTED_IMPLIB "${ONNXRUNTIME_ROOT}/lib/libonnxruntime.dll.a"
  INTERFACE_INCLUDE_DIRECTORIES "${ONNXRUNTIME_ROOT}/include"
  INTERFACE_COMPILE_OPTIONS "SHELL:-include ${PROJECT_SOURCE_DIR}/cmake/mingw/onnxruntime_mingw.h")

# Every program and the DLL land in one folder with onnxruntime.dll, where
# Windows looks for a program's DLLs first.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}/bin")
file(COPY "${ONNXRUNTIME_LIBRARY}" DESTINATION "${PROJECT_BINARY_DIR}/bin")
# The C and C++ runtimes are linked in: the DLL and the programs need no
# mingw DLLs beside them.
add_link_options(-static -static-libgcc -static-libstdc++)

# Tests run under Wine, in a prefix of the build's own.
set(CMAKE_CROSSCOMPILING_EMULATOR "${PROJECT_SOURCE_DIR}/scripts/wine-run.sh;${PROJECT_BINARY_DIR}/wineprefix")

set(KOVA_VAD_MODEL "${PROJECT_SOURCE_DIR}/third_party/models/silero_vad.onnx"
    CACHE FILEPATH "The voice-activity model used by tests and examples")
