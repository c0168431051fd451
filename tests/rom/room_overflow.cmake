# A routine that outgrows the room before the next pinned address fails the link: one more word in the
# section of the error-word clear (16 bytes of room before the boot routine at 0xBFC001AC).
set(src ${DIR}/room_overflow_check.S)
set(obj ${DIR}/room_overflow_check.obj)
file(WRITE ${src} ".set noreorder\n.section .r.1FC0019C,\"ax\",@progbits\nnop\n")
execute_process(COMMAND ${GCC} -march=r3000 -msoft-float -mno-abicalls -fno-pic -G0 -c ${src} -o ${obj} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "assembling the check's object failed")
endif()
file(GLOB objects ${DIR}/*.o)
list(SORT objects)
execute_process(COMMAND ${LD} -T ${DIR}/zidizedo.ld -nostdlib --no-warn-rwx-segments -o ${DIR}/room_overflow_check.elf
                        ${objects} ${obj}
                RESULT_VARIABLE rc ERROR_VARIABLE err)
file(REMOVE ${src} ${obj} ${DIR}/room_overflow_check.elf)
if(rc EQUAL 0)
  message(FATAL_ERROR "a routine larger than its room was linked")
endif()
if(NOT err MATCHES "backwards")
  message(FATAL_ERROR "the link failed for another reason: ${err}")
endif()
