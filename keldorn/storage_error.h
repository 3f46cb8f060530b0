// The storage error as the database core's users reach it: the core's operations
// return it, so a caller of the core finds it beside them. It lives in keldorn-base so
// that the storage layers below the core report it without including the core.
#pragma once

#include "keldorn-base/storage_error.h"
