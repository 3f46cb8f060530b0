// Where a test or benchmark finds the repository's committed fixtures and the build's
// own outputs. Both roots are held by one generated source file, not by a compile
// definition: a definition holding an absolute path would make every test object of
// one clone differ from another's and miss the compiler cache. Only tests, fuzz
// targets and benchmarks link this; the libraries read no path of the build.
#pragma once

#include <filesystem>

namespace keldorn::test_support {

// The repository's root folder, as configured.
const std::filesystem::path& source_root();

// The build folder of the configured preset.
const std::filesystem::path& binary_root();

}  // namespace keldorn::test_support
