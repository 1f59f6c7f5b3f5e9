# The README shows what the program prints: the first lines of its output on
# the bundled sample (run from the source tree, as the README runs it), and
# its option table exactly as `graniq options --markdown` prints it.
file(READ ${README} readme)

function(readme_block marker out)
  string(FIND "${readme}" "<!-- ${marker}:" begin)
  string(FIND "${readme}" "<!-- /${marker} -->" end)
  if(begin EQUAL -1 OR end EQUAL -1)
    message(FATAL_ERROR "README.md lacks the block <!-- ${marker} ... <!-- /${marker} -->")
  endif()
  math(EXPR length "${end} - ${begin}")
  string(SUBSTRING "${readme}" ${begin} ${length} block)
  string(FIND "${block}" "-->\n" open)  # the opening marker ends its line
  math(EXPR open "${open} + 4")
  string(SUBSTRING "${block}" ${open} -1 block)
  set(${out} "${block}" PARENT_SCOPE)
endfunction()

# The sample: the fenced lines before "  ..." begin the program's output.
readme_block("sample-output" shown)
string(REGEX REPLACE "^```json\n" "" shown "${shown}")
string(FIND "${shown}" "\n  ...\n```" cut)
if(cut EQUAL -1)
  message(FATAL_ERROR "README.md's sample output must end with a line '  ...' and the fence")
endif()
string(SUBSTRING "${shown}" 0 ${cut} shown)
execute_process(COMMAND ${GRANIQ} examples/sample_scan.xyz WORKING_DIRECTORY ${SOURCE_DIR}
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "graniq examples/sample_scan.xyz exited with ${rc}: ${err}")
endif()
string(FIND "${out}" "${shown}\n" at)
if(NOT at EQUAL 0)
  message(FATAL_ERROR "README.md's sample output is not how the program's output begins.\n"
                      "README.md shows:\n${shown}\nThe program prints:\n${out}")
endif()

# The option table.
readme_block("options-table" table)
execute_process(COMMAND ${GRANIQ} options --markdown OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "graniq options --markdown exited with ${rc}: ${err}")
endif()
if(NOT table STREQUAL out)
  message(FATAL_ERROR "README.md's option table differs from `graniq options --markdown`.\n"
                      "README.md:\n${table}\nThe program:\n${out}")
endif()
