# Build step: writes the gzip file OUTPUT of INPUT with the program GZIP.
# Usage: cmake -DGZIP=... -DINPUT=... -DOUTPUT=... -P gzip_file.cmake
# -n leaves the name and time stamp out, so equal programs give equal payloads.
execute_process(COMMAND "${GZIP}" -9 -n -c "${INPUT}" OUTPUT_FILE "${OUTPUT}.part" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE "${OUTPUT}.part")
  message(FATAL_ERROR "gzip of ${INPUT} failed: ${status}")
endif()
file(RENAME "${OUTPUT}.part" "${OUTPUT}")
