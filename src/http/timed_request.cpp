#include "http/timed_request.h"
