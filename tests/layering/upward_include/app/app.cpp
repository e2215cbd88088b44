// Downward, in each way an include can be written.
#include "app/app.h"

#include <core/error.h>

#include "../core/error.h"
#include "core/sse/engine.h"
