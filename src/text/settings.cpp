#include "text/settings.h"
