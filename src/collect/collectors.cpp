#include "collect/collectors.h"
