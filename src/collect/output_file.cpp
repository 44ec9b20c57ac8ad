#include "collect/output_file.h"
