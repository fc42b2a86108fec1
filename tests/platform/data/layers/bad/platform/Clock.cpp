#include "platform/Clock.h"
#include "device/Types.h"
