# Run at install time: writes KOVA_CONFIG_OUTPUT, the configuration
# KOVA_CONFIG_SOURCE with "vad_mdl_fn" and "asr_config_fn" naming the model
# and the vocabulary under KOVA_INSTALLED_SHARE. Every other member keeps its
# value, its place and its formatting, so the installed example differs from
# the repository's in those two values only.
file(READ "${KOVA_CONFIG_SOURCE}" config)
foreach(pair "vad_mdl_fn=silero_vad.onnx" "asr_config_fn=cfg/kova_vocab.json")
  string(REPLACE "=" ";" pair "${pair}")
  list(GET pair 0 key)
  list(GET pair 1 file)
  string(REGEX REPLACE "(\"${key}\": *)\"[^\"]*\"" "\\1\"${KOVA_INSTALLED_SHARE}/${file}\"" config "${config}")
  string(JSON value ERROR_VARIABLE error GET "${config}" "${key}")
  if(NOT value STREQUAL "${KOVA_INSTALLED_SHARE}/${file}")
    message(FATAL_ERROR "${KOVA_CONFIG_SOURCE}: \"${key}\" could not be pointed at the installed ${file} (${error}${value})")
  endif()
endforeach()
file(WRITE "${KOVA_CONFIG_OUTPUT}" "${config}")
