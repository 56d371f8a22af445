# cmake -DPAGE=in.1 -DOPTIONS=options.roff -DOUT=out.1 -P splice-man-options.cmake
# Puts the options the program wrote in place of the page's marker line.
file(READ ${PAGE} page)
file(READ ${OPTIONS} options)
string(FIND "${page}" ".\\\" @OPTIONS FROM THE PROGRAM@\n" at)
if(at LESS 0)
  message(FATAL_ERROR "${PAGE} has no options marker")
endif()
string(REPLACE ".\\\" @OPTIONS FROM THE PROGRAM@\n" "${options}" page "${page}")
file(WRITE ${OUT} "${page}")
