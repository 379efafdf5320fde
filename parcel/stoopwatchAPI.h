// The exported C entry points of libstoopwatch; hosts compile against
// include/stoopwatch_api.h, which declares the same functions.
#pragma once

#include "stoopwatch_api.h"
