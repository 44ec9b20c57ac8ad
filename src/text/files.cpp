#include "text/files.h"
