#include "http/request_worker.h"
