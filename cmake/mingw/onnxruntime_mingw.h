/* ONNX Runtime's C header is written for MSVC on Windows: it names the
 * calling convention _stdcall and uses one SAL annotation that mingw-w64
 * does not define. Force-included before it in the Windows cross build. */
#ifndef KOVA_ONNXRUNTIME_MINGW_H
#define KOVA_ONNXRUNTIME_MINGW_H
#ifndef _stdcall
#define _stdcall __stdcall
#endif
#ifndef _Return_type_success_
#define _Return_type_success_(expr)
#endif
#endif
