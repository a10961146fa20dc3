#pragma once

#include "support/temp_folder.h"

namespace setup::install_test {

using test::read_file;
using test::TempFolder;
using test::write_file;

}  // namespace setup::install_test
