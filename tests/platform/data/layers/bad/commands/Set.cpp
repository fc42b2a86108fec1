#include "device/Executor.h"
#include "sim/Drive.h"
