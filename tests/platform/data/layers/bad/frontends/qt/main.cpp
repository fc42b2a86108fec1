#include "frontends/cli/Runner.h"
#include "commands/CommandBlock.h"
