// The exported C entry points of libearshot; hosts compile against
// include/earshot_api.h, which declares the same functions.
#pragma once

#include "earshot_api.h"
