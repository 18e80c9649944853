# The suites of tests/CMakeLists.txt that apply on Windows. Left out: the
# ALSA device, and the tests that fork, kill or change folder permissions,
# which have no Windows equivalent here.
set(windows_suites
  event_test
  daily_log_test
  config_loader_test
  kova_dll_test
  text_ops_test
  vocabulary_test
  command_parser_test
  clinic_parser_test
  request_body_test
  asr_client_test
  tls_exchange_test
  segmenter_test
  utterance_writer_test
  onnx_vad_model_test
  audio_capture_test
  publication_test
  shipped_config_test
  engine_test
  hardening_test
)
