# Protocol levels: each is a set of compile definitions applied to the same
# sources. Later levels add their settings here.
set(CX_LEVELS v12_3 v12_2)

function(cx_level_definitions out level)
  if(level STREQUAL "v12_3")
    set(defs CX_LEVEL=123 CX_MAX_ALLOC_ID=208 CX_LOG_FACILITY_COUNT=41 CX_BUG_WITH_TEXT=1 CX_FD_READ_MAX=262144)
  elseif(level STREQUAL "v12_2")
    set(defs CX_LEVEL=122 CX_MAX_ALLOC_ID=207 CX_LOG_FACILITY_COUNT=40 CX_BUG_WITH_TEXT=0 CX_FD_READ_MAX=4096)
  else()
    message(FATAL_ERROR "unknown protocol level ${level}")
  endif()
  set(${out} ${defs} PARENT_SCOPE)
endfunction()
