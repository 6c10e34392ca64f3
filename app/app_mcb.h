// The application control block's start-up fill. The block itself and its
// accessors are public (app/app.h).
#pragma once

#include "app/app.h"

// Fills main_mcb from the environment (missing keys get the application
// stage's defaults, written back); gives its address.
appmain_mcb* app_initialize_main();
