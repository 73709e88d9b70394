#pragma once

#include "app/MainForm.h"

namespace skyloom {

// Loading of the main window: reads the settings, finds the folders, looks
// up the server and applies the options. A failing step is reported with the
// activity "Load()" and the next step runs.
[[nodiscard]] MainForm::LoadResult RunStartupSequence(MainForm& form);

}  // namespace skyloom
