#include "pattern/pattern_object.h"
