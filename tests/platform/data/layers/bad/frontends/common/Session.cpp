#include "sim/Lab.h"
#include "commands/DriveCommandSet.h"
