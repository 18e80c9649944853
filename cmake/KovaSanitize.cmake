# -DKOVA_SANITIZE=address,undefined or -DKOVA_SANITIZE=thread
if(KOVA_SANITIZE)
  add_compile_options(-fsanitize=${KOVA_SANITIZE} -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${KOVA_SANITIZE})
endif()
