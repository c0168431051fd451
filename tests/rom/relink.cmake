# Links the boot ROM's objects again into a second image and compares it byte for byte with the built one.
file(GLOB objects ${DIR}/*.o)
list(SORT objects)
set(elf ${DIR}/relink_check.elf)
set(bin ${DIR}/relink_check.bin)
execute_process(COMMAND ${LD} -T ${DIR}/zidizedo.ld -nostdlib --no-warn-rwx-segments -o ${elf} ${objects}
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "relinking the boot ROM failed")
endif()
execute_process(COMMAND ${OBJCOPY} -O binary --gap-fill 0 --pad-to 0xBFC80000
                --set-section-flags .print=alloc,load,contents --set-section-flags .top=alloc,load,contents
                ${elf} ${bin} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "objcopy of the relinked boot ROM failed")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${bin} ${IMAGE} RESULT_VARIABLE same)
file(REMOVE ${elf} ${bin})
if(NOT same EQUAL 0)
  message(FATAL_ERROR "a second link of the boot ROM gave other bytes than ${IMAGE}")
endif()
