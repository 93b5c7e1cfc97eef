# Writes the text file INPUT into OUTPUT as one C++ raw string literal, so
# that the engine carries the text itself. Run with cmake -P.
file(READ ${INPUT} content)
if(content MATCHES "\\)morvtext\"")
  message(FATAL_ERROR "${INPUT} holds the literal's closing delimiter")
endif()
file(WRITE ${OUTPUT} "R\"morvtext(${content})morvtext\"\n")
