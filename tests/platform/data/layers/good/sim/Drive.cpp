#include "sim/Drive.h"
#include "commands/Set.h"
#include "device/Executor.h"
#include "platform/Clock.h"
