#include "psx/line_framer.h"
