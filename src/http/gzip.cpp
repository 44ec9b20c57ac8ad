#include "http/gzip.h"
