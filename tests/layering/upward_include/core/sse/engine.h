// A core header that reaches up into the application, in each way an
// include can be written.
#pragma once
#include <app/app.h>

#include "../../app/app.h"
#include "app/app.h"
#include "core/error.h"
