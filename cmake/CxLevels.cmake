# Protocol levels. A level is a set of facts, decided here once: every target
# built for a level gets them as compile definitions, and the code tests the
# named facts and features, never a level number (src/cx_config.h).
#
# Facts of a level (each becomes the compile definition CX_<FACT>):
#   DB_VERSION       protocol number the database handle accepts
#   FLICKA_MODULE    module whose Flicka type the database module binds to
#   MAX_ALLOC_ID     highest allocation id a release accepts
#   LOG_FACILITY_COUNT  number of log facilities
#   BUG_WITH_TEXT    1: fatal reports carry the text of the failed check
#   FD_READ_MAX      largest single read() when a ring buffer fills from a descriptor
#   RINGBUF_CHUNK_SIZE  data bytes of a ring-buffer chunk
#   LIVE_VERSION     PROTOCOL_VERSION of the live daemon module (0: the level has none)
# Facts that stay in CMake:
#   MODULES          the extension modules of the level: db msg io live
# Features: each name of CX_LEVEL_FEATURES is defined to 1 for the levels
# that list it under FEATURES and to 0 for the others.
set(CX_LEVEL_FACTS DB_VERSION FLICKA_MODULE MAX_ALLOC_ID LOG_FACILITY_COUNT BUG_WITH_TEXT FD_READ_MAX
    RINGBUF_CHUNK_SIZE LIVE_VERSION)
set(CX_LEVEL_STRING_FACTS FLICKA_MODULE)
set(CX_LEVEL_FEATURES
    CXDB_HAS_FILESERV_CUSTOM_SNOOPER  # file-service category 5 is the custom snooper; the later ones move up
    CXDB_HAS_OVERVIEW_BITMASK_INT_K   # system-overview value types 7 (bitmask) and 8 (int k)
    CXDB_HAS_REPLY_KIND_11            # message type 0x20012 is reply kind 11
    CXLIVE_HAS_STATS_TYPE_SIZE_K      # live statistics value type 9 is SIZE_K (no momentary value); type 10 exists
)

# cx_level(<level> <FACT> <value> ... MODULES <module>... [FEATURES <feature>...])
# Adds a level to CX_ALL_LEVELS, with every fact of CX_LEVEL_FACTS given.
macro(cx_level level)
  cmake_parse_arguments(_cxl "" "${CX_LEVEL_FACTS}" "MODULES;FEATURES" ${ARGN})
  if(_cxl_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "level ${level}: unknown facts ${_cxl_UNPARSED_ARGUMENTS}")
  endif()
  foreach(_cxl_fact ${CX_LEVEL_FACTS} MODULES)
    if(NOT DEFINED _cxl_${_cxl_fact})
      message(FATAL_ERROR "level ${level}: no ${_cxl_fact}")
    endif()
    set(CX_LEVEL_${level}_${_cxl_fact} "${_cxl_${_cxl_fact}}")
  endforeach()
  foreach(_cxl_feature ${_cxl_FEATURES})
    if(NOT _cxl_feature IN_LIST CX_LEVEL_FEATURES)
      message(FATAL_ERROR "level ${level}: unknown feature ${_cxl_feature}")
    endif()
  endforeach()
  set(CX_LEVEL_${level}_FEATURES "${_cxl_FEATURES}")
  list(APPEND CX_ALL_LEVELS ${level})
endmacro()

# The levels, newest first. The Flicka stand-ins are built for all of them;
# the newest level's Flicka module defines the type, the others re-export it.
cx_level(v12_3 DB_VERSION 123 FLICKA_MODULE CXflickav12_3 MODULES db msg io live
  MAX_ALLOC_ID 208 LOG_FACILITY_COUNT 41 BUG_WITH_TEXT 1 FD_READ_MAX 262144 RINGBUF_CHUNK_SIZE 262144
  LIVE_VERSION 123
  FEATURES CXDB_HAS_FILESERV_CUSTOM_SNOOPER CXDB_HAS_OVERVIEW_BITMASK_INT_K CXDB_HAS_REPLY_KIND_11
  CXLIVE_HAS_STATS_TYPE_SIZE_K)
cx_level(v12_2 DB_VERSION 122 FLICKA_MODULE CXflickav12_2 MODULES db msg live
  MAX_ALLOC_ID 207 LOG_FACILITY_COUNT 40 BUG_WITH_TEXT 0 FD_READ_MAX 4096 RINGBUF_CHUNK_SIZE 262144
  LIVE_VERSION 122
  FEATURES CXDB_HAS_REPLY_KIND_11)
# The older levels differ in more than these facts (log facility names, list
# nodes, the database methods and records): they are not built yet.
cx_level(v12_1 DB_VERSION 121 FLICKA_MODULE CXflickav12_1 MODULES db
  MAX_ALLOC_ID 189 LOG_FACILITY_COUNT 38 BUG_WITH_TEXT 0 FD_READ_MAX 4096 RINGBUF_CHUNK_SIZE 262144 LIVE_VERSION 0)
cx_level(v12_0 DB_VERSION 120 FLICKA_MODULE CXflickav12_0 MODULES db
  MAX_ALLOC_ID 231 LOG_FACILITY_COUNT 37 BUG_WITH_TEXT 0 FD_READ_MAX 4096 RINGBUF_CHUNK_SIZE 4076
  LIVE_VERSION 0)
cx_level(v11 DB_VERSION 11 FLICKA_MODULE CXflickav11 MODULES db
  MAX_ALLOC_ID 201 LOG_FACILITY_COUNT 36 BUG_WITH_TEXT 0 FD_READ_MAX 4096 RINGBUF_CHUNK_SIZE 4076
  LIVE_VERSION 0)

# The levels whose libraries and modules are built.
set(CX_LEVELS v12_3 v12_2)

foreach(level ${CX_LEVELS})
  if(NOT level IN_LIST CX_ALL_LEVELS)
    message(FATAL_ERROR "unknown protocol level ${level}")
  endif()
endforeach()

# cx_level_fact(<out> <level> <FACT>): one fact of a level (FEATURES and
# MODULES give lists).
function(cx_level_fact out level fact)
  if(NOT level IN_LIST CX_ALL_LEVELS)
    message(FATAL_ERROR "unknown protocol level ${level}")
  endif()
  if(NOT DEFINED CX_LEVEL_${level}_${fact})
    message(FATAL_ERROR "level ${level} has no fact ${fact}")
  endif()
  set(${out} "${CX_LEVEL_${level}_${fact}}" PARENT_SCOPE)
endfunction()

# cx_level_definitions(<out> <level>): the compile definitions of a level.
function(cx_level_definitions out level)
  set(defs CX_LEVEL_NAME="${level}")
  foreach(fact ${CX_LEVEL_FACTS})
    cx_level_fact(value ${level} ${fact})
    if(fact IN_LIST CX_LEVEL_STRING_FACTS)
      set(value "\"${value}\"")
    endif()
    list(APPEND defs CX_${fact}=${value})
  endforeach()
  cx_level_fact(features ${level} FEATURES)
  foreach(feature ${CX_LEVEL_FEATURES})
    if(feature IN_LIST features)
      list(APPEND defs ${feature}=1)
    else()
      list(APPEND defs ${feature}=0)
    endif()
  endforeach()
  set(${out} ${defs} PARENT_SCOPE)
endfunction()

# cx_levels_with(<out> <module>): the built levels that have the module.
function(cx_levels_with out module)
  set(levels)
  foreach(level ${CX_LEVELS})
    cx_level_fact(modules ${level} MODULES)
    if(module IN_LIST modules)
      list(APPEND levels ${level})
    endif()
  endforeach()
  set(${out} ${levels} PARENT_SCOPE)
endfunction()

# cx_level_executables(<out> <prefix> <sources...>): one executable per
# source and built level, <prefix>_<name>_<level>, linked with that level's
# support library and, where built, its database protocol library.
function(cx_level_executables out prefix)
  set(targets)
  foreach(level ${CX_LEVELS})
    foreach(src ${ARGN})
      get_filename_component(name ${src} NAME_WE)
      set(target ${prefix}_${name}_${level})
      add_executable(${target} ${src})
      target_link_libraries(${target} PRIVATE cxcore_${level})
      if(TARGET cxdbproto_${level})
        target_link_libraries(${target} PRIVATE cxdbproto_${level})
      endif()
      list(APPEND targets ${target})
    endforeach()
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()
