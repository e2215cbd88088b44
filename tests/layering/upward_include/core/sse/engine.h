// A core header that reaches up into the application.
#pragma once
#include "core/error.h"
#include "app/app.h"
