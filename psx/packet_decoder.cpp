#include "psx/packet_decoder.h"
