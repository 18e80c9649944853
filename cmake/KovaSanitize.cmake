# -DKOVA_SANITIZE=address,undefined or -DKOVA_SANITIZE=thread
if(KOVA_SANITIZE)
  add_compile_options(-fsanitize=${KOVA_SANITIZE} -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${KOVA_SANITIZE})
  if(KOVA_SANITIZE MATCHES "thread")
    # Boost.Asio's fences are not modelled by ThreadSanitizer; GCC says so
    # for every file that includes it.
    add_compile_options(-Wno-tsan)
  endif()
  if(KOVA_SANITIZE MATCHES "undefined")
    # Undefined behaviour fails the test that shows it, not just a line.
    add_compile_options(-fno-sanitize-recover=undefined)
    add_link_options(-fno-sanitize-recover=undefined)
  endif()
endif()
