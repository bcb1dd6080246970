# Writes the commit hash of SOURCE_DIR's checkout to OUT ("unknown" outside a checkout); the
# file is replaced only when its text changes, so an unchanged hash rebuilds nothing.
execute_process(COMMAND git -C ${SOURCE_DIR} rev-parse HEAD
  OUTPUT_VARIABLE hash OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE result ERROR_QUIET)
if(NOT result EQUAL 0 OR hash STREQUAL "")
  set(hash "unknown")
endif()
file(WRITE ${OUT}.tmp "${hash}")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.tmp)
