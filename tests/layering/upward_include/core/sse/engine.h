// A core header that reaches up into the application.
#pragma once
#include "app/app.h"
#include "core/error.h"
