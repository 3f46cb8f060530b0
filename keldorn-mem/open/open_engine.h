// Opening the memory engine: the engine object created over a shared Database (its
// schema created or checked, its registry and hooks wired), then the repairs at open run
// on it (open_repairs.h) before it is handed out, so no operation ever sees rows the
// repairs have not judged. Called once by the server start-up, on the opening thread.
#pragma once

#include <memory>

#include "keldorn-mem/engine/memory_engine.h"
#include "keldorn-mem/records/memory_error.h"
#include "keldorn/database.h"

namespace keldorn::mem {

MemoryResult<std::shared_ptr<MemoryEngine>> open_engine(std::shared_ptr<Database> database);

}  // namespace keldorn::mem
