// The protocol level a build is for. Every target built for a level gets all
// of the level's facts (CX_DB_VERSION, CX_MAX_ALLOC_ID, CX_LOG_FACILITY_COUNT,
// CX_RINGBUF_CHUNK_SIZE ...) and features (CXDB_HAS_...) as compile
// definitions, listed and explained in cmake/CxLevels.cmake. Code tests these
// names, never a level number. A feature is 1 or 0 and is tested with #if; the
// build makes an undefined name in #if an error, so a misspelt one is caught.
#pragma once

#ifndef CX_LEVEL_NAME
#error "no protocol level given: build through CMake, which defines the facts of a level from cmake/CxLevels.cmake"
#endif

// CX_WHEN(feature, text...): the text where the level has the feature,
// nothing elsewhere; for a field or parameter that only some levels have, in
// a list that is otherwise shared (a misspelt feature does not compile).
#define CX_WHEN(feature, ...) CX_WHEN_I(feature, __VA_ARGS__)
#define CX_WHEN_I(feature, ...) CX_WHEN_##feature(__VA_ARGS__)
#define CX_WHEN_1(...) __VA_ARGS__
#define CX_WHEN_0(...)
// CX_UNLESS(feature, text...): the text where the level lacks the feature.
#define CX_UNLESS(feature, ...) CX_UNLESS_I(feature, __VA_ARGS__)
#define CX_UNLESS_I(feature, ...) CX_UNLESS_##feature(__VA_ARGS__)
#define CX_UNLESS_1(...)
#define CX_UNLESS_0(...) __VA_ARGS__
