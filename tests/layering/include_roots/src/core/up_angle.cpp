#include <app/app.h>
