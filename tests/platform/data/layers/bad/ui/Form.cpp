#include "device/Types.h"
#include "app/State.h"
