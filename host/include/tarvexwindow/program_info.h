// What TARVEXWindow says about itself when a person asks: --help lists the
// switches and environment variables it reads, --version its version. Both
// answer and end the process before anything else runs, so neither starts
// the browser process, the log or the web helper.
//
// Thread-safety: plain functions, called by main() before anything else.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>

namespace tarvexwindow {

// The version of the project TARVEXWindow was built from ("1.0.0").
std::string programVersion();

// The text --help prints.
std::string helpText();

// When the arguments (before a lone "--") hold --help or --version, writes
// the answer to `out` and gives the exit code (0); otherwise nothing.
std::optional<int> answerProgramQuestion(int argc, char** argv,
                                         std::ostream& out);

}  // namespace tarvexwindow
