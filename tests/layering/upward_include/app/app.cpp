#include "app/app.h"
#include "core/sse/engine.h"
