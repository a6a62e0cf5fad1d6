// Statistics and connection search replies in their older form.
#include <gtest/gtest.h>

#include "cxdb_stat.h"
