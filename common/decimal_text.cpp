#include "common/decimal_text.h"
