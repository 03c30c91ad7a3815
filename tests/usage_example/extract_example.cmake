# Writes the example of the public header's opening comment (the lines
# between "example-begin" and "example-end") to a C file, without the
# comment's leading " * ".
#   cmake -DHEADER=sonivo.h -DOUTPUT=usage_example.c -P extract_example.cmake
file(READ ${HEADER} text)
string(FIND "${text}" " * example-begin\n" begin)
string(FIND "${text}" " * example-end\n" end)
if(begin LESS 0 OR end LESS begin)
  message(FATAL_ERROR "${HEADER}: no example between example-begin and example-end")
endif()
math(EXPR begin "${begin} + 17")
math(EXPR length "${end} - ${begin}")
string(SUBSTRING "${text}" ${begin} ${length} example)
# Every line starts with " *" and, unless empty, one more space.
string(REPLACE "\n *" "\n" example "\n${example}")
string(REPLACE "\n " "\n" example "${example}")
file(WRITE ${OUTPUT} "/* Extracted from ${HEADER}: edit the header, not this file. */\n${example}")
