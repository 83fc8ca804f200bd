#include "zedodor/payload.h"
