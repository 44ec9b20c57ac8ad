#include "collect/collection_job.h"
