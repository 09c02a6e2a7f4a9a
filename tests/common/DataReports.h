// The game's reports of bad data (DataError) collected for the tests that look at them: install
// Collect as the observer, read g_reports, clear it between cases.
#pragma once

#include <string>
#include <vector>

#include "DataError.h"

namespace datareports {

inline std::vector<std::string> g_reports;

inline void Collect(const std::string &text) { g_reports.push_back(text); }

}  // namespace datareports
