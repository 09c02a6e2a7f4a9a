// The terminate handler that reports an uncaught exception before the program stops. Calls: the
// library's message box (which a headless run sends to standard error).

#include "FatalError.h"

#include <cstdlib>
#include <exception>
#include <string>

#include "GameConstants.h"
#include "Quenra.h"

// ---- Constants ----------------------------------------------------------------------------------

static constexpr char FATAL_ERROR_CAPTION[] = "Umbraquill";

// ---- Internal functions -------------------------------------------------------------------------

// Texts of the game's errors are code page 932 (file names and cells of its tables).
[[noreturn]] static void FatalError_Report(void) {
  std::string text = "uncaught error";
  if (std::exception_ptr error = std::current_exception()) {
    try {
      std::rethrow_exception(error);
    } catch (const std::exception &e) {
      text = e.what();
    } catch (...) {
    }
  }
  ShowMessageBoxSjis(nullptr, text.c_str(), FATAL_ERROR_CAPTION, MESSAGE_BOX_ICON_ERROR);
  std::abort();
}

// ---- Public functions ---------------------------------------------------------------------------

void FatalError_Install(void) { std::set_terminate(FatalError_Report); }
