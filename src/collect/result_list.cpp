#include "collect/result_list.h"
