// Client statistics zones: StatsZoneValue and ClientStatsZone.
#pragma once
#include "live.h"

namespace live {

// Readies both types and adds them to the module.
int add_zone_types(PyObject *module);

}  // namespace live
