#include "foundation/lecodec.h"

// The codecs are inline; this file makes sure the header builds on its own.
