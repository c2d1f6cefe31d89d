#include <gtest/gtest.h>

#include "ui/offscreen_application.hpp"

// The widget tests need one application object for the whole run, drawing offscreen (CTest sets
// that too).
int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    const panelora::test::OffscreenApplication application(
        argc, argv, panelora::test::OffscreenApplication::When::always);
    return RUN_ALL_TESTS();
}
