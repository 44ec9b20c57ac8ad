#include "pattern/site_key.h"
