// The start-up failure report.

#include <gtest/gtest.h>

#include "guards/startup.hpp"

// startup_failed ends the process, so EXPECT_EXIT runs it in a child. The expected stderr is a
// regular expression, hence the escaped full stops.
TEST(Startup, FailureReportEndsWithStatusFive) {
  EXPECT_EXIT(tamlix::guards::startup_failed("the window layer is missing"), testing::ExitedWithCode(5),
              "TAMLIX_DEBUG could not open the app: the window layer is missing\n"
              "TAMLIX_DEBUG crash note: Tamlix could not open: Something went wrong while Tamlix was starting\\. "
              "Your work is safe\\. Try opening it again; if this keeps happening, restart your computer\\.\n");
}
