// Process entry of TARVEXWindow: every role of the browser framework.
#include <iostream>

#include "tarvexwindow/program_info.h"
#include "tarvexwindow/window_host.h"

int main(int argc, char** argv) {
  if (const auto answered =
          tarvexwindow::answerProgramQuestion(argc, argv, std::cout)) {
    return *answered;
  }
  return tarvexwindow::runWindowHost(argc, argv);
}
