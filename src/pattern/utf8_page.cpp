#include "pattern/utf8_page.h"
