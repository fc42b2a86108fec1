#include "commands/Set.h"
#include "../commands/Set.h"
