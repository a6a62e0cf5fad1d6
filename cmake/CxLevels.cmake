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
#   RINGBUF_CHUNK_ID allocation id of the ring-buffer chunks
#   RINGBUF_POS_WRAP where ring-buffer positions wrap (a multiple of the chunk size)
#   LIVE_VERSION     PROTOCOL_VERSION of the live daemon module (0: the level has none)
#   DB_OUTPUT_SIZE   size a database handle asks for its output ring buffer
#   DB_FEATURES_CODE message code of the features query
# Facts that stay in CMake:
#   MODULES          the extension modules of the level: db msg io live
#   FORMS            the older forms of whole features the level builds: a
#                    source <name>_<form>.cpp is built for the levels that list
#                    <form> and takes the place of <name>.cpp there (cx_level_sources);
#                    of several forms of one source, the one listed last is built
# Features: each name of CX_LEVEL_FEATURES is defined to 1 for the levels
# that list it under FEATURES and to 0 for the others.
set(CX_LEVEL_FACTS DB_VERSION FLICKA_MODULE MAX_ALLOC_ID LOG_FACILITY_COUNT BUG_WITH_TEXT FD_READ_MAX
    RINGBUF_CHUNK_SIZE RINGBUF_CHUNK_ID RINGBUF_POS_WRAP LIVE_VERSION DB_OUTPUT_SIZE DB_FEATURES_CODE)
set(CX_LEVEL_STRING_FACTS FLICKA_MODULE)
set(CX_LEVEL_FEATURES
    CX_HAS_ITEM_CACHES                # item caches; list nodes from the "List Cache" (else from a private node pool)
    CXDB_HAS_SERVICES_CMD_MORE        # the services command goes on in messages 0x19603 (else one message)
    CXDB_HAS_STATISTICS_OBJECTS       # statistics objects and statistics rules
    CXDB_HAS_FWRULE_INJECT            # firewall rules carry inject data; FWRULE_ACTION_INJECT
    CXDB_HAS_TOP_LIST_TYPE_FIRST      # the top-list request sends the type before max (else max first)
    CXDB_HAS_AS_PATH_INT_EXT          # statistics value types 519/520 are INTASPATH/EXTASPATH (else CLIENT/SERVER)
    CXDB_HAS_LENIENT_LIMITS           # a shaping limit that does not convert leaves its list empty (else it raises)
    CX_HAS_AUDIT_VIEW                 # log facilities Audit Modify (37) and Audit View, starting at Warning; else 37 is Audit
    CX_HAS_CONNLOG                    # the connection log (log facility 15 Connlog, its requests, records and names)
                                      # in place of the connection search
    CX_HAS_LOG_SET_ALL_LEVELS         # cx_log_set_all_levels exists
    CX_HAS_HASH_ITERATOR_CHECKS       # a missing hash-table iterator or table is fatal (else the init returns 0)
    CXDB_HAS_ATTRIBUTES               # attribute methods of objects, shaping objects and rules
    CXDB_HAS_DIVERT_IFACE             # divert interfaces: their list, and a firewall rule's divert interface
    CXDB_HAS_STATREADER               # the newer statistics replies: list and top list gathered in a CXStatreaderList,
                                      # sub-items, u32 field ids and the wider field names (else one list per message)
    CXDB_HAS_DSCP_CHANNEL_OBJECTS     # DSCP and channel objects, the _IN/_OUT condition types and the value types
                                      # from 522 on (else value 0 is DUMMY and 521 VLAN)
    CXDB_HAS_RESOURCE_COMMIT_TEXT     # a resource commit carries its message; user masks carry three masks
    CXDB_HAS_STATOBJ_WIDE_MASKS       # statistics objects: a flag after the name, u32 field masks and a second text
    CXDB_HAS_OVERVIEW_QSMX            # system records carry the QSMX revision; a system graph entry is two texts
    CXDB_HAS_CONFIG_VISIBLE           # configuration entries carry a visible flag and further fields
    CXDB_HAS_FILESERV_CUSTOM_SNOOPER  # file-service category 5 is the custom snooper; the later ones move up
    CXDB_HAS_OVERVIEW_BITMASK_INT_K   # system-overview value types 7 (bitmask) and 8 (int k)
    CXDB_HAS_REPLY_KIND_11            # message type 0x20012 is reply kind 11
    CXLIVE_HAS_STATS_TYPE_SIZE_K      # live statistics value type 9 is SIZE_K (no momentary value); type 10 exists
    CXDB_HAS_STAT_VALUES              # statistics values: typed statistics requests, the field list, the graph mode,
                                      # the STATISTICS_ constants, RESOURCE_STATREADER (else RESOURCE_STAT)
    CXDB_HAS_LOCAL_NETOBJECTS         # the local net-object condition and the local and subscriber splits
    CXDB_HAS_CHANNEL_TAIL             # a channel record ends in a further u32
    CXDB_HAS_OBJECT_LIST_QUERY        # the object list request goes on with a value and "recursive"
)

# cx_level(<level> <FACT> <value> ... MODULES <module>... [FEATURES <feature>...])
# Adds a level to CX_ALL_LEVELS, with every fact of CX_LEVEL_FACTS given.
macro(cx_level level)
  cmake_parse_arguments(_cxl "" "${CX_LEVEL_FACTS}" "MODULES;FEATURES;FORMS" ${ARGN})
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
  set(CX_LEVEL_${level}_FORMS "${_cxl_FORMS}")
  list(APPEND CX_ALL_LEVELS ${level})
endmacro()

# What the levels from 12.0 on have and level 11 lacks.
set(CX_LEVEL_FEATURES_SINCE_12_0 CXDB_HAS_STAT_VALUES CXDB_HAS_LOCAL_NETOBJECTS CXDB_HAS_CHANNEL_TAIL
  CXDB_HAS_OBJECT_LIST_QUERY)
# The levels, newest first. The Flicka stand-ins are built for all of them;
# the newest level's Flicka module defines the type, the others re-export it.
# What levels 12.3, 12.2 and 12.1 have and the older levels lack.
set(CX_LEVEL_FEATURES_SINCE_12_1 CX_HAS_ITEM_CACHES CXDB_HAS_SERVICES_CMD_MORE CXDB_HAS_STATISTICS_OBJECTS
  CXDB_HAS_FWRULE_INJECT CXDB_HAS_TOP_LIST_TYPE_FIRST CXDB_HAS_AS_PATH_INT_EXT CXDB_HAS_LENIENT_LIMITS)
# What levels 12.3 and 12.2 have and the older levels lack.
set(CX_LEVEL_FEATURES_SINCE_12_2 CX_HAS_AUDIT_VIEW CX_HAS_CONNLOG CX_HAS_LOG_SET_ALL_LEVELS
  CX_HAS_HASH_ITERATOR_CHECKS CXDB_HAS_ATTRIBUTES CXDB_HAS_DIVERT_IFACE CXDB_HAS_STATREADER
  CXDB_HAS_DSCP_CHANNEL_OBJECTS CXDB_HAS_RESOURCE_COMMIT_TEXT CXDB_HAS_STATOBJ_WIDE_MASKS CXDB_HAS_OVERVIEW_QSMX
  CXDB_HAS_CONFIG_VISIBLE)
cx_level(v12_3 DB_VERSION 123 FLICKA_MODULE CXflickav12_3 MODULES db msg io live
  MAX_ALLOC_ID 208 LOG_FACILITY_COUNT 41 BUG_WITH_TEXT 1 FD_READ_MAX 262144 RINGBUF_CHUNK_SIZE 262144
  RINGBUF_CHUNK_ID 183 RINGBUF_POS_WRAP 4294705152 LIVE_VERSION 123
  DB_OUTPUT_SIZE 78643200 DB_FEATURES_CODE 0x1a601
  FEATURES CXDB_HAS_FILESERV_CUSTOM_SNOOPER CXDB_HAS_OVERVIEW_BITMASK_INT_K CXDB_HAS_REPLY_KIND_11
  CXLIVE_HAS_STATS_TYPE_SIZE_K ${CX_LEVEL_FEATURES_SINCE_12_2} ${CX_LEVEL_FEATURES_SINCE_12_1} ${CX_LEVEL_FEATURES_SINCE_12_0})
cx_level(v12_2 DB_VERSION 122 FLICKA_MODULE CXflickav12_2 MODULES db msg live
  MAX_ALLOC_ID 207 LOG_FACILITY_COUNT 40 BUG_WITH_TEXT 0 FD_READ_MAX 4096 RINGBUF_CHUNK_SIZE 262144
  RINGBUF_CHUNK_ID 183 RINGBUF_POS_WRAP 4294705152 LIVE_VERSION 122
  DB_OUTPUT_SIZE 78643200 DB_FEATURES_CODE 0x1a601
  FEATURES CXDB_HAS_REPLY_KIND_11 ${CX_LEVEL_FEATURES_SINCE_12_2} ${CX_LEVEL_FEATURES_SINCE_12_1} ${CX_LEVEL_FEATURES_SINCE_12_0})
cx_level(v12_1 DB_VERSION 121 FLICKA_MODULE CXflickav12_1 MODULES db
  MAX_ALLOC_ID 189 LOG_FACILITY_COUNT 38 BUG_WITH_TEXT 0 FD_READ_MAX 4096 RINGBUF_CHUNK_SIZE 262144
  RINGBUF_CHUNK_ID 175 RINGBUF_POS_WRAP 4294705152 LIVE_VERSION 0 FORMS v12_1
  DB_OUTPUT_SIZE 78643200 DB_FEATURES_CODE 0x1a601
  FEATURES ${CX_LEVEL_FEATURES_SINCE_12_1} ${CX_LEVEL_FEATURES_SINCE_12_0})
cx_level(v12_0 DB_VERSION 120 FLICKA_MODULE CXflickav12_0 MODULES db
  MAX_ALLOC_ID 231 LOG_FACILITY_COUNT 37 BUG_WITH_TEXT 0 FD_READ_MAX 4096 RINGBUF_CHUNK_SIZE 4076
  RINGBUF_CHUNK_ID 225 RINGBUF_POS_WRAP 4261739244 LIVE_VERSION 0 FORMS v12_1 v12_0
  DB_OUTPUT_SIZE 78643200 DB_FEATURES_CODE 0x1a601 FEATURES ${CX_LEVEL_FEATURES_SINCE_12_0})
cx_level(v11 DB_VERSION 11 FLICKA_MODULE CXflickav11 MODULES db
  MAX_ALLOC_ID 201 LOG_FACILITY_COUNT 36 BUG_WITH_TEXT 0 FD_READ_MAX 4096 RINGBUF_CHUNK_SIZE 4076
  RINGBUF_CHUNK_ID 201 RINGBUF_POS_WRAP 4261739244 LIVE_VERSION 0 FORMS v12_1 v12_0 v11
  DB_OUTPUT_SIZE 1048576 DB_FEATURES_CODE 0x1a501)

# The levels whose libraries and modules are built.
set(CX_LEVELS v12_3 v12_2 v12_1 v12_0 v11)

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

# cx_level_sources(<out> <level> <sources...>): the sources a level builds.
# <name>_<form>.cpp (form: a level name) is the older form of a whole
# feature: built where the level lists the form under FORMS, in place of
# <name>.cpp; left out elsewhere. Where a level lists several forms of one
# source, the form listed last is built.
function(cx_level_sources out level)
  cx_level_fact(forms ${level} FORMS)
  set(names)
  foreach(src ${ARGN})
    get_filename_component(name ${src} NAME_WE)
    list(APPEND names ${name})
  endforeach()
  set(kept)
  foreach(src ${ARGN})
    get_filename_component(name ${src} NAME_WE)
    set(base ${name})
    foreach(form ${CX_ALL_LEVELS})
      if(name MATCHES "^(.+)_${form}$")
        set(base ${CMAKE_MATCH_1})
      endif()
    endforeach()
    set(chosen ${base})
    foreach(form ${forms})
      if("${base}_${form}" IN_LIST names)
        set(chosen ${base}_${form})
      endif()
    endforeach()
    if(name STREQUAL chosen)
      list(APPEND kept ${src})
    endif()
  endforeach()
  set(${out} ${kept} PARENT_SCOPE)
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
