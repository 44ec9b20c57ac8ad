#include "text/memory_stream.h"
