#include <gtest/gtest.h>

#include "ui/common/theme.hpp"
#include "ui/offscreen_application.hpp"

// The widget tests need one application object for the whole run, drawing offscreen (CTest sets
// that too), in the program's own look.
int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    panelora::test::OffscreenApplication application(
        argc, argv, panelora::test::OffscreenApplication::When::always);
    panelora::ui::apply_dark_theme(application);
    return RUN_ALL_TESTS();
}
