# Installation: the library, its header, a CMake package (find_package
# (kova-api)) and a pkg-config file.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(TARGETS kova-api EXPORT kova-api-targets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES include/kova/kova_api.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kova)
if(WIN32)
  # Windows finds a DLL's DLLs in the program's folder: onnxruntime.dll goes
  # beside kova-api.dll.
  install(FILES ${ONNXRUNTIME_LIBRARY} DESTINATION ${CMAKE_INSTALL_BINDIR})
else()
  # The library finds the ONNX Runtime installed next to it.
  set_target_properties(kova-api PROPERTIES INSTALL_RPATH "$ORIGIN")
  install(FILES ${ONNXRUNTIME_LIBRARY} DESTINATION ${CMAKE_INSTALL_LIBDIR})
  file(GLOB onnxruntime_versioned "${ONNXRUNTIME_ROOT}/lib/libonnxruntime.so.*")
  install(FILES ${onnxruntime_versioned} DESTINATION ${CMAKE_INSTALL_LIBDIR})
endif()
# The voice-activity model, the vocabularies and the example configuration.
install(FILES ${KOVA_VAD_MODEL} DESTINATION ${CMAKE_INSTALL_DATADIR}/kova-api)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/cfg DESTINATION ${CMAKE_INSTALL_DATADIR}/kova-api
  PATTERN kova_config.json EXCLUDE)
# The repository's configuration names the model and the vocabulary as a
# checkout holds them; the installed one names them where the package puts
# them, as absolute paths, so a host started in any folder holding a copy of
# it finds both. On Linux that is the prefix given at install time (cpack's
# /usr for the .deb); a Windows archive is unpacked by hand, and its
# configuration names the folder the README.txt asks for, where the DLL's
# OpenSSL folders are compiled in as well.
set(KOVA_WINDOWS_INSTALL_DIR "C:/Program Files/kova-api" CACHE STRING
  "Where the Windows archive is to be unpacked; its example configuration names the model there")
if(WIN32)
  set(installed_share "${KOVA_WINDOWS_INSTALL_DIR}/${CMAKE_INSTALL_DATADIR}/kova-api")
else()
  set(installed_share "\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/kova-api")
endif()
install(CODE "
  set(KOVA_CONFIG_SOURCE \"${PROJECT_SOURCE_DIR}/cfg/kova_config.json\")
  set(KOVA_CONFIG_OUTPUT \"${PROJECT_BINARY_DIR}/installed/kova_config.json\")
  set(KOVA_INSTALLED_SHARE \"${installed_share}\")
  include(\"${PROJECT_SOURCE_DIR}/cmake/KovaInstalledConfig.cmake\")
  file(INSTALL \"\${KOVA_CONFIG_OUTPUT}\"
    DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/kova-api/cfg\")
")
install(EXPORT kova-api-targets NAMESPACE kova::
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/kova-api)

file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/kova-api-config.cmake.in
  "@PACKAGE_INIT@\ninclude(\"\${CMAKE_CURRENT_LIST_DIR}/kova-api-targets.cmake\")\n")
configure_package_config_file(${CMAKE_CURRENT_BINARY_DIR}/kova-api-config.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/kova-api-config.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/kova-api)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/kova-api-config-version.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/kova-api-config.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/kova-api-config-version.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/kova-api)

configure_file(${CMAKE_CURRENT_SOURCE_DIR}/cmake/kova-api.pc.in
  ${CMAKE_CURRENT_BINARY_DIR}/kova-api.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/kova-api.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# Packages from the same install rules (cpack in the build folder):
#   Linux    kova-api_<version>_amd64.deb, installed under /usr
#   Windows  kova-api-<version>-win64.zip, laid out for a Visual C++ user
set(CPACK_PACKAGE_NAME kova-api)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR kova-api)
set(CPACK_PACKAGE_CONTACT "kova-api developers <kova-api@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "Voice-command engine: listens, cuts utterances, has them transcribed and turns the text into commands")
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME kova-api-${PROJECT_VERSION}-win64)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/windows/README.txt DESTINATION .)
else()
  set(CPACK_GENERATOR DEB)
  # Debug information stays in the build folder, not in what users install
  # (the Windows build has none).
  set(CPACK_STRIP_FILES ON)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
  set(CPACK_DEBIAN_PACKAGE_SECTION libs)
  # What the library and the two tools link from Debian (ONNX Runtime comes
  # inside the package, beside the library); the reference server's
  # recogniser also needs its English model.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libc6 (>= 2.36), libstdc++6 (>= 12), libgcc-s1, libssl3 (>= 3.0), libasound2 (>= 1.2), libpocketsphinx3, libsphinxbase3, pocketsphinx-en-us")
endif()
include(CPack)
